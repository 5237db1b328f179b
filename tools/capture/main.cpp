// vornquix-capture [INPUT.xm] OUTPUT.mp4 [--seconds S] [--fps N] [--size WxH]:
// the presentation as a video file, with its own song or another module.
// Frame k is drawn at k / fps seconds of a simulated clock, for the sync
// record of the block a device would be playing then; the sound is the same
// song through the same block mixer.
#include <GL/gl.h>
#include <GL/glu.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "platform.h"
#include "song.h"
#include "tool.h"
#include "visuals.h"

namespace {

std::string clock_text(double seconds) {
    const auto total = static_cast<long>(std::lround(std::max(seconds, 0.0)));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// A file of our own in the temporary folder, removed when done.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// `suffix` such as ".wav"; false when the folder takes no file.
bool make_temp_file(TempFile& temp, const std::string& suffix) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vornquix-capture-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return false;
    close(fd);
    temp.path = name.data();
    return true;
}

std::string read_text(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// The view every scene relies on, with the projection widened or narrowed
// to the frame's own shape (the same at 640x480).
void view_for_size(int32_t width, int32_t height) {
    view_state_init();
    if (width == screen_width && height == screen_height) return;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(100.0, static_cast<double>(static_cast<float>(width) / static_cast<float>(height)),
                   static_cast<double>(0.1f), 1000.0);
    glMatrixMode(GL_MODELVIEW);
}

// Reads the frame as RGBA, top row first, opaque.
void read_frame(int32_t width, int32_t height, std::vector<uint8_t>& rows, std::vector<uint8_t>& frame) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (int32_t y = 0; y < height; y++) {
        // OpenGL counts rows from the bottom.
        std::memcpy(frame.data() + static_cast<size_t>(y) * row_bytes,
                    rows.data() + static_cast<size_t>(height - 1 - y) * row_bytes, row_bytes);
    }
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
}

struct Progress {
    uint64_t start_ns = platform_monotonic_ns();
    uint64_t shown_ns = 0;
    bool terminal = isatty(STDERR_FILENO) == 1;

    void show(int64_t done, int64_t total, bool last) {
        const uint64_t now = platform_monotonic_ns();
        // A terminal gets the line redrawn twice a second, a log one line every ten seconds.
        const uint64_t every = terminal ? 500'000'000ull : 10'000'000'000ull;
        if (!last && shown_ns != 0 && now - shown_ns < every) return;
        shown_ns = now;
        const double elapsed = static_cast<double>(now - start_ns) / 1e9;
        const double left = done > 0 ? elapsed * static_cast<double>(total - done) / static_cast<double>(done) : 0.0;
        std::fprintf(stderr, "%s%s: frame %lld of %lld (%d%%), %s", terminal ? "\r\033[K" : "", tool_name(),
                     static_cast<long long>(done), static_cast<long long>(total),
                     total > 0 ? static_cast<int>(done * 100 / total) : 100,
                     last ? ("took " + clock_text(elapsed)).c_str()
                          // The first second's pace says little about the rest.
                          : (elapsed >= 1.0 ? "about " + clock_text(left) + " left" : std::string("starting")).c_str());
        std::fputs(terminal && !last ? "" : "\n", stderr);
        std::fflush(stderr);
    }
};

int draw_frames(Visuals& visuals, const CaptureSettings& settings, const SoundRender& sound, Encoder& encoder) {
    const int64_t total = video_frames_for(sound.frames, settings.fps);
    const size_t bytes = static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height) * 4;
    std::vector<uint8_t> rows(bytes);
    std::vector<uint8_t> frame(bytes);
    Progress progress;
    // Every capture starts from the same effect state and random numbers.
    visuals_reset(visuals);
    for (int64_t k = 0; k < total; k++) {
        // main says what became of the video.
        if (tool_interrupted()) return exit_interrupted;
        const auto block = static_cast<size_t>(
            std::min<int64_t>(audible_block(k, settings.fps), static_cast<int64_t>(sound.records.size()) - 1));
        const SongPoint point = sound.records[block];
        director_frame_at(visuals, static_cast<uint32_t>(point.order), static_cast<uint32_t>(point.row),
                          frame_time_ms(k, settings.fps));
        read_frame(settings.width, settings.height, rows, frame);
        if (!encoder_write(encoder, frame.data(), frame.size())) return 1;
        progress.show(k + 1, total, k + 1 == total);
    }
    return 0;
}

}  // namespace

// Leaks inside Mesa are Mesa's own; a sanitizer build reports only ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libLLVM\nleak:libEGL_mesa.so\nleak:libglapi.so\nleak:libgallium\n";
}

int main(int argc, char** argv) {
    tool_start("vornquix-capture");
    CaptureSettings settings;
    std::string error;
    switch (parse_capture_arguments(argc, argv, settings, error)) {
    case Parsed::help: std::fputs((std::string(capture_help) + exit_codes_text + "\n").c_str(), stdout); return exit_done;
    case Parsed::version: std::fputs(version_text().c_str(), stdout); return exit_done;
    case Parsed::complaint: return tool_usage_error(error);
    case Parsed::go_on: break;
    }
    // Everything that can stop the capture is found before the work starts.
    if (const std::string reason = unwritable_reason(settings.output); !reason.empty())
        return tool_fail("cannot write " + quote(settings.output) + ": " + reason);
    // A module that cannot play is refused before ffmpeg is even looked for.
    vq_module* song = song_load(settings.input, settings.input.empty(), true);
    if (song == nullptr) return exit_failure;
    if (find_program("ffmpeg").empty()) {
        vq_module_free(song);
        return tool_fail("ffmpeg is not installed (not found on PATH); it encodes the video: apt-get install ffmpeg");
    }
    if (const std::string missing = missing_encoders(settings, program_output({"ffmpeg", "-hide_banner", "-encoders"}));
        !missing.empty()) {
        vq_module_free(song);
        return tool_fail("this ffmpeg lacks the encoders " + quote(settings.output) + " needs: " + missing);
    }
    tool_catch_interrupts();
    TempFile temp;
    TempFile messages;
    WavWriter wav;
    if (!make_temp_file(temp, ".wav") || !make_temp_file(messages, ".log") || !wav_begin(wav, temp.path)) {
        const std::string reason = std::strerror(errno);
        vq_module_free(song);
        return tool_fail("cannot write a temporary sound file (set TMPDIR to a writable folder): " + reason);
    }
    const int64_t wanted = settings.seconds > 0 ? std::llround(settings.seconds * capture_rate) : 0;
    SoundRender sound;
    const bool rendered = render_song_sound(song, wanted, wav_append, &wav, sound);
    const bool saved = wav_finish(wav);
    vq_module_free(song);
    if (!rendered || !saved || sound.frames <= 0) return tool_fail("cannot write the sound to " + quote(temp.path));
    if (tool_interrupted()) {
        tool_say("interrupted; nothing was written");
        return exit_interrupted;
    }
    const double seconds = static_cast<double>(sound.frames) / capture_rate;
    tool_say(clock_text(seconds) + " of sound" +
             (wanted > 0 ? "" : (sound.song_ended ? " (the whole song)" : " (the song never starts over: cut)")) + ", " +
             std::to_string(video_frames_for(sound.frames, settings.fps)) + " frames at " + std::to_string(settings.fps) +
             " fps, " + std::to_string(settings.width) + "x" + std::to_string(settings.height));

    if (!offscreen_open(settings.width, settings.height)) {
        return tool_fail(std::string("no offscreen OpenGL context: ") + display_error());
    }
    view_for_size(settings.width, settings.height);
    Visuals visuals;
    credits_texture_build(visuals, credits_picture, credits_picture_width, credits_picture_height);

    Encoder encoder;
    // The context stays open until the process ends: Mesa keeps allocations
    // of its own after eglTerminate, and while its libraries are loaded a
    // sanitizer build can tell those from ours.
    if (!encoder_start(encoder, ffmpeg_arguments(settings, temp.path), error, messages.path)) return tool_fail(error);
    const int drawn = draw_frames(visuals, settings, sound, encoder);
    const int status = encoder_finish(encoder);
    if (drawn == exit_interrupted || tool_interrupted()) {
        std::fputc('\n', stderr);
        tool_say("interrupted; " + quote(settings.output) + " is incomplete");
        return exit_interrupted;
    }
    if (status != 0) return tool_fail(encoder_failure(settings, status, read_text(messages.path)));
    if (drawn != 0) return tool_fail("ffmpeg stopped reading frames before the end");
    tool_say("wrote " + quote(settings.output));
    return exit_done;
}
