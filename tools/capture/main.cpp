// vornquix-capture OUTPUT.mp4 [--seconds S] [--fps N] [--size WxH]: the
// presentation as a video file. Frame k is drawn at k / fps seconds of a
// simulated clock, for the sync record of the block a device would be
// playing then; the sound is the same song through the same block mixer.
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
#include "player.h"
#include "visuals.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

int fail(const std::string& message) {
    std::fprintf(stderr, "vornquix-capture: %s\n", message.c_str());
    return 1;
}

std::string clock_text(double seconds) {
    const auto total = static_cast<long>(std::lround(std::max(seconds, 0.0)));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// A WAV file of our own in the temporary folder, removed when done.
struct TempWav {
    std::string path;
    ~TempWav() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

bool make_temp_wav(TempWav& temp) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vornquix-capture-XXXXXX.wav";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return false;
    close(fd);
    temp.path = name.data();
    return true;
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
        std::fprintf(stderr, "%svornquix-capture: frame %lld of %lld (%d%%), %s", terminal ? "\r\033[K" : "",
                     static_cast<long long>(done), static_cast<long long>(total),
                     total > 0 ? static_cast<int>(done * 100 / total) : 100,
                     last ? ("took " + clock_text(elapsed)).c_str()
                          // The first second's pace says little about the rest.
                          : (elapsed >= 1.0 ? "about " + clock_text(left) + " left" : std::string("starting")).c_str());
        std::fputs(terminal && !last ? "" : "\n", stderr);
        std::fflush(stderr);
    }
};

int draw_frames(const CaptureSettings& settings, const SoundRender& sound, Encoder& encoder) {
    const int64_t total = video_frames_for(sound.frames, settings.fps);
    const size_t bytes = static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height) * 4;
    std::vector<uint8_t> rows(bytes);
    std::vector<uint8_t> frame(bytes);
    Progress progress;
    // Every capture starts from the same effect state and random numbers.
    visuals_reset();
    for (int64_t k = 0; k < total; k++) {
        if (interrupted) return 130;
        const auto block = static_cast<size_t>(
            std::min<int64_t>(audible_block(k, settings.fps), static_cast<int64_t>(sound.records.size()) - 1));
        const SyncRecord record = sound.records[block];
        director_frame_at(record.order, record.row, frame_time_ms(k, settings.fps));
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
    CaptureSettings settings;
    bool help = false;
    std::string error;
    if (!parse_capture_arguments(argc, argv, settings, help, error)) {
        std::fprintf(stderr, "vornquix-capture: %s\n%s", error.c_str(), capture_usage);
        return 2;
    }
    if (help) {
        std::fputs(capture_usage, stdout);
        return 0;
    }
    if (find_program("ffmpeg").empty()) {
        return fail("ffmpeg is not installed (not found on PATH); it encodes the video: apt-get install ffmpeg");
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    LoadReport report;
    Module* song = module_load_embedded(&report);
    if (song == nullptr) return fail("cannot load the embedded song: " + report.error);

    TempWav temp;
    WavWriter wav;
    if (!make_temp_wav(temp) || !wav_begin(wav, temp.path)) {
        const std::string reason = std::strerror(errno);
        module_free(song);
        return fail("cannot write a temporary sound file (set TMPDIR to a writable folder): " + reason);
    }
    const int64_t wanted = settings.seconds > 0 ? std::llround(settings.seconds * capture_rate) : 0;
    SoundRender sound;
    const bool rendered = render_song_sound(*song, wanted, wav_append, &wav, sound);
    const bool saved = wav_finish(wav);
    module_free(song);
    if (!rendered || !saved || sound.frames <= 0) return fail("cannot write the sound to " + temp.path);
    const double seconds = static_cast<double>(sound.frames) / capture_rate;
    std::fprintf(stderr, "vornquix-capture: %s of sound%s, %lld frames at %d fps, %dx%d\n", clock_text(seconds).c_str(),
                 wanted > 0 ? "" : (sound.song_ended ? " (the whole song)" : " (the song never starts over: cut)"),
                 static_cast<long long>(video_frames_for(sound.frames, settings.fps)), settings.fps, settings.width,
                 settings.height);

    if (!offscreen_open(settings.width, settings.height)) {
        return fail(std::string("no offscreen OpenGL context: ") + display_error());
    }
    view_for_size(settings.width, settings.height);
    credits_texture_build(credits_picture, credits_picture_width, credits_picture_height);

    Encoder encoder;
    // The context stays open until the process ends: Mesa keeps allocations
    // of its own after eglTerminate, and while its libraries are loaded a
    // sanitizer build can tell those from ours.
    if (!encoder_start(encoder, ffmpeg_arguments(settings, temp.path), error)) return fail(error);
    const int drawn = draw_frames(settings, sound, encoder);
    const int status = encoder_finish(encoder);
    if (drawn == 130 || interrupted) {
        std::fprintf(stderr, "\nvornquix-capture: interrupted; %s is incomplete\n", settings.output.c_str());
        return 130;
    }
    if (status != 0) {
        return fail("ffmpeg failed (" + (status < 0 ? std::string("it was killed") : "exit status " + std::to_string(status)) +
                    "); its message is above");
    }
    if (drawn != 0) return fail("ffmpeg stopped reading frames before the end");
    std::fprintf(stderr, "vornquix-capture: wrote %s\n", settings.output.c_str());
    return 0;
}
