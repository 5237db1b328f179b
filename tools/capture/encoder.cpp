// ffmpeg as the encoder: raw RGBA frames through a pipe, the sound from the
// WAV file, H.264 + AAC in MP4 or VP9 + Opus in WebM.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "capture.h"

// This gives posix_spawn the current environment, so ffmpeg sees the same PATH and locale.
extern char** environ;

namespace {

// Starts `program` with `arguments` (arguments[0] its name) and the file
// actions, which it then destroys; 0 or the error number.
int spawn(const std::string& program, const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions,
          pid_t& pid) {
    // The pointers point into the caller's strings, which outlive the spawn. posix_spawn requires
    // the argv array to end in nullptr.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The actions are destroyed whether or not the spawn succeeded, so callers must not destroy
    // them again.
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

}  // namespace

// Input 0 is raw RGBA on stdin at the given size and rate, and input 1 is the WAV file. The two
// -map options take video only from input 0 and audio only from input 1. -y overwrites an existing
// output.
std::vector<std::string> ffmpeg_arguments(const CaptureSettings& settings, const std::string& wav_path) {
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    // "file:" keeps a path that starts with '-' or names a protocol a path.
    std::vector<std::string> a = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", size,
        "-framerate", std::to_string(settings.fps), "-i", "pipe:0",
        "-i", "file:" + wav_path,
        "-map", "0:v", "-map", "1:a",
    };
    // Both formats use yuv420p, whose chroma planes are half size in each direction; the even
    // frame sizes that --size enforces fit this. For VP9, "-b:v 0" together with -crf selects
    // constant quality. For MP4, +faststart puts the index at the front of the file.
    const std::vector<std::string> codecs =
        settings.format == VideoFormat::webm
            ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-crf", "31", "-b:v", "0", "-deadline", "good",
                                       "-cpu-used", "4", "-row-mt", "1", "-pix_fmt", "yuv420p",
                                       "-c:a", "libopus", "-b:a", "160k"}
            : std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
                                       "-movflags", "+faststart"};
    a.insert(a.end(), codecs.begin(), codecs.end());
    a.push_back("file:" + settings.output);
    return a;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The loop uses <= so that a trailing colon yields a final empty entry. For example,
    // "/usr/bin:" checks /usr/bin and then "."; an empty entry means the current directory, as in
    // POSIX PATH rules. Only regular files executable by this process count.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool encoder_start(Encoder& encoder, const std::vector<std::string>& arguments, std::string& error,
                   const std::string& messages) {
    encoder = Encoder{};
    const std::string program = find_program(arguments.at(0));
    if (program.empty()) {
        error = arguments.at(0) + " is not installed (not found on PATH)";
        return false;
    }
    // A closed pipe must show as a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Close-on-exec, so ffmpeg holds no copy of the end it must see closed.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not carry close-on-exec, so ffmpeg keeps it as its stdin
    // while both original ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // The child opens the messages file itself, truncating any old contents, with owner-only
    // permissions.
    if (!messages.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = spawn(program, arguments, actions, pid);
    // The parent drops the read end whatever the outcome. If it kept that end, a stopped ffmpeg
    // would leave writes blocked on a full pipe instead of failing with EPIPE.
    close(fds[0]);
    if (spawned != 0) {
        close(fds[1]);
        error = "cannot start " + program + ": " + std::strerror(spawned);
        return false;
    }
    // The fields are set only on success, so after a failure encoder_finish returns -1.
    encoder.pid = pid;
    encoder.pipe_fd = fds[1];
    return true;
}

// A frame can be larger than the pipe buffer, so partial writes are resumed at the offset already
// written.
bool encoder_write(Encoder& encoder, const uint8_t* bytes, size_t count) {
    if (encoder.pipe_fd < 0) return false;
    while (count > 0) {
        const ssize_t n = write(encoder.pipe_fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE: ffmpeg has gone
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Closing the pipe first gives ffmpeg end of input, which lets it finish the file and exit.
// Waiting before closing would leave both processes waiting on each other. Death by a signal, or a
// failed wait, gives -1. pid is reset so that a second call also returns -1.
int encoder_finish(Encoder& encoder) {
    if (encoder.pipe_fd >= 0) close(encoder.pipe_fd);
    encoder.pipe_fd = -1;
    if (encoder.pid < 0) return -1;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(encoder.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    encoder.pid = -1;
    if (waited < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Only stdout is captured; stdin and stderr go to /dev/null. The exit status is ignored, and a
// program that is missing or cannot spawn gives an empty string.
std::string program_output(const std::vector<std::string>& arguments) {
    const std::string program = find_program(arguments.at(0));
    if (program.empty()) return {};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = spawn(program, arguments, actions, pid);
    // Closing the parent's copy of the write end lets read reach end of file once the child exits.
    close(fds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    return output;
}

// Each name is searched with a space on both sides, so "aac" does not match inside "libfdk_aac".
// The result is comma-joined, for example "libx264 (H.264), aac (AAC)".
std::string missing_encoders(const CaptureSettings& settings, const std::string& listing) {
    struct Needed {
        const char* encoder;
        const char* what;
    };
    static const Needed mp4[] = {{"libx264", "H.264"}, {"aac", "AAC"}};
    static const Needed webm[] = {{"libvpx-vp9", "VP9"}, {"libopus", "Opus"}};
    std::string missing;
    for (const Needed& n : settings.format == VideoFormat::webm ? webm : mp4) {
        // Each encoder is a line " V..... libx264   description".
        if (listing.find(std::string(" ") + n.encoder + " ") == std::string::npos)
            missing += (missing.empty() ? "" : ", ") + std::string(n.encoder) + " (" + n.what + ")";
    }
    return missing;
}

// The known phrases are checked in order and the first match wins. Otherwise, a status of 1 with a
// last line "foo" gives "the video encoder (ffmpeg) failed (exit status 1); its last word: foo". A
// negative status, from encoder_finish, reads as killed.
std::string encoder_failure(const CaptureSettings& settings, int status, const std::string& messages) {
    // Its last line is the one that says what went wrong.
    std::istringstream lines(messages);
    std::string line;
    std::string last;
    while (std::getline(lines, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    const auto said = [&](const char* text) { return messages.find(text) != std::string::npos; };
    const std::string output = quote(settings.output);
    if (said("No space left on device")) return "the disk is full: " + output + " is incomplete";
    if (said("Permission denied")) return "cannot write " + output + ": permission denied";
    if (said("No such file or directory")) return "cannot write " + output + ": its folder has gone";
    if (said("Unknown encoder") || said("Encoder not found"))
        return "this ffmpeg cannot encode " + std::string(settings.format == VideoFormat::webm ? "VP9 + Opus" : "H.264 + AAC");
    std::string text = "the video encoder (ffmpeg) failed";
    text += status < 0 ? " (it was killed)" : " (exit status " + std::to_string(status) + ")";
    if (!last.empty()) text += "; its last word: " + printable(last);
    return text;
}
