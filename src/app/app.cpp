// Start-up order and the frame loop.
#include "app.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio_device.h"
#include "output.h"
#include "platform.h"
#include "visuals.h"

namespace {

// A frame slower than this is not taken as a guess for the next one.
constexpr uint64_t longest_lead_ns = 250000000;
// How much further ahead than the frame before a frame may look: a guess
// that leaps after one slow frame would pass over a whole short row.
constexpr uint64_t lead_step_ns = 20000000;

constexpr int32_t output_rate = 44100;

// The presentation's one module, playback and output stream.
struct Show {
    Module* module = nullptr;
    Playback playback;
    Stream stream;
};
Show* show = nullptr;  // while the frame loop runs

// The module is loaded before anything opens, so that a refused one costs
// no window and no sound.
Module* load_song(const Arguments& arguments, std::string& error) {
    LoadReport report;
    if (arguments.module.empty()) {
        Module* song = module_load_embedded(&report);
        if (song == nullptr) error = "cannot load the built-in song: " + report.error;
        return song;
    }
    const std::string& path = arguments.module;
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    std::fclose(probe);
    Module* song = module_load_path(path.c_str(), &report);
    if (song == nullptr) {
        error = "cannot play '" + path + "': " + (report.error.empty() ? "not a playable XM module" : report.error);
    }
    return song;
}

int32_t fitted_width = -1;
int32_t fitted_height = -1;

void draw_frame(uint64_t ahead_ns) {
    int32_t width = 0;
    int32_t height = 0;
    display_drawable_size(&width, &height);
    if (width != fitted_width || height != fitted_height) {
        view_fit(width, height);
        fitted_width = width;
        fitted_height = height;
    }
    const SongPosition at = stream_position_ahead(show->stream, ahead_ns);
    const auto ahead_ms = static_cast<uint32_t>(ahead_ns / 1000000u);
    director_frame_at(static_cast<uint32_t>(at.order), static_cast<uint32_t>(at.row),
                      platform_tick_count_ms() + ahead_ms);
}

void say_where_the_picture_goes(const DisplayInfo& info) {
    const ViewArea area = view_area_for(info.width, info.height);
    std::fprintf(stderr,
                 "vornquix: no %dx%d mode to switch to: full screen at the desktop's %dx%d, the picture "
                 "scaled to %dx%d\n",
                 screen_width, screen_height, info.width, info.height, area.width, area.height);
}

}  // namespace

uint64_t frame_loop(const FrameLoopOps& ops) {
    uint64_t frames = 0;
    uint64_t draw_ns = 0;    // the last frame's drawing
    uint64_t swap_ns = 0;    // and its swap, until it was shown
    uint64_t period_ns = 0;  // how long the frame before stayed on the screen
    uint64_t last_shown = 0;
    uint64_t last_start = 0;
    uint64_t last_moment = 0;
    const auto elapsed = [](uint64_t from, uint64_t to) { return std::min(to > from ? to - from : 0, longest_lead_ns); };
    // Escape is checked before drawing, so no frame follows it.
    while (ops.stop_requested() == 0) {
        const uint64_t start = ops.now_ns();
        // The moment a frame stands for never goes back, however the guesses
        // vary, and moves on with the clock plus at most a small step.
        uint64_t moment = start + draw_ns + swap_ns + period_ns / 2;
        if (frames > 0) {
            moment = std::clamp(moment, last_moment, last_moment + (start - last_start) + lead_step_ns);
        }
        last_start = start;
        last_moment = moment;
        ops.draw(moment - start);
        ops.finish();
        const uint64_t drawn = ops.now_ns();
        // A frame of another kind, far quicker than the last (a beat's empty
        // frame after a full sphere), waits; the ordinary wobble of drawing
        // times does not, which would only slow every frame to the slowest.
        if (drawn < start + draw_ns / 2) ops.sleep_until_ns(start + draw_ns);
        const uint64_t swap_start = ops.now_ns();
        const uint64_t shown = ops.swap();
        draw_ns = elapsed(start, drawn);
        swap_ns = elapsed(swap_start, shown);
        period_ns = frames > 0 ? elapsed(last_shown, shown) : 0;
        last_shown = shown;
        frames++;
    }
    return frames;
}

void app_init() {
    view_state_init();
    credits_texture_build(credits_picture, credits_picture_width, credits_picture_height);
}

int app_main(int argc, const char* const* argv) {
    const Arguments arguments = parse_arguments(argc, argv);
    switch (arguments.command) {
    case Command::help:
        std::fputs(usage_text, stdout);
        return 0;
    case Command::version:
        std::fputs(version_text, stdout);
        return 0;
    case Command::usage_error:
        std::fprintf(stderr, "vornquix: %s\n\n%s", arguments.complaint.c_str(), usage_text);
        return 2;
    case Command::run:
        break;
    }

    std::string error;
    auto owned = std::make_unique<Show>();  // the playback's voices are large for the stack
    owned->module = load_song(arguments, error);
    if (owned->module == nullptr) {
        std::fprintf(stderr, "vornquix: %s\n", error.c_str());
        return 1;
    }
    DisplayInfo info{};
    if (display_open(screen_width, screen_height, "vornquix", arguments.windowed ? 1 : 0, &info) == 0) {
        std::fprintf(stderr, "vornquix: %s\n", display_error());
        module_free(owned->module);
        return 1;
    }
    if (!arguments.windowed && info.mode_switched == 0) say_where_the_picture_goes(info);
    app_init();
    show = owned.get();
    // Without a sound device the pictures still run, silent, by the clock.
    if (!stream_open(show->stream, platform_audio_device(), output_rate) ||
        !playback_start(show->playback, *show->module, output_rate) || !stream_play(show->stream, show->playback)) {
        std::fprintf(stderr, "vornquix: the sound could not be started; the pictures stay at the song's start\n");
    }

    const FrameLoopOps ops{display_escape_requested, draw_frame,          display_finish,
                           display_swap,             platform_monotonic_ns, platform_sleep_until_ns};
    frame_loop(ops);

    // The mixer thread stops before the process takes down what it uses.
    const uint64_t late = show->stream.late_blocks.load();
    stream_close(show->stream);
    display_close();
    module_free(show->module);
    show = nullptr;
    if (late > 0) {
        std::fprintf(stderr, "vornquix: %llu blocks of sound were mixed after the device had reached them\n",
                     static_cast<unsigned long long>(late));
    }
    return 0;
}
