// The presentation on a desktop: arguments, start-up order, the sound
// device's stream and the frame loop until Escape.
#include "app.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio_device.h"
#include "output.h"
#include "platform.h"
#include "visuals.h"

namespace {

constexpr int32_t output_rate = 44100;

// The presentation's one module, playback, output stream and pictures, for
// as long as it runs.
struct Show {
    Module* module = nullptr;
    Playback playback;
    Stream stream;
    AudioDevice* device = nullptr;  // the stream's, while the show runs
    Presentation presentation;
};

// The module is loaded before anything opens, so that a refused one costs
// no window and no sound. The loader's repairs and warnings go to stderr.
Module* load_song(const Arguments& arguments, std::string& error) {
    LoadReport report;
    Module* song = nullptr;
    std::string label = "the built-in song";
    if (arguments.module.empty()) {
        song = module_load_embedded(&report);
    } else {
        const std::string& path = arguments.module;
        label = "'" + path + "'";
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) {
            error = "cannot read " + label + ": " + std::strerror(errno);
            return nullptr;
        }
        std::fclose(probe);
        song = module_load_path(path.c_str(), &report);
    }
    if (song != nullptr) {
        for (const std::string& repair : report.repairs)
            std::fprintf(stderr, "vornquix: %s: repaired: %s\n", label.c_str(), repair.c_str());
        for (const std::string& warning : report.warnings)
            std::fprintf(stderr, "vornquix: %s: %s\n", label.c_str(), warning.c_str());
    }
    std::string why;
    song = song_accept(song, report, why);
    if (song == nullptr) error = "cannot play " + label + ": " + why;
    return song;
}

SongPosition stream_clock(void* stream, uint64_t ahead_ns) {
    return stream_position_ahead(*static_cast<const Stream*>(stream), ahead_ns);
}

// On the watch's thread: a line about the device, and where the song is when
// the sound goes on.
void say_of_the_device(void* stream, DeviceNews news, const char* line, uint64_t frames) {
    if (news != DeviceNews::found) {
        std::fprintf(stderr, "vornquix: %s\n", line);
        return;
    }
    const double seconds = stream_song_seconds(*static_cast<const Stream*>(stream), frames);
    const auto minutes = static_cast<int>(seconds / 60);
    std::fprintf(stderr, "vornquix: %s at %d:%06.3f in the song\n", line, minutes, seconds - 60.0 * minutes);
}

void say_where_the_picture_goes(const DisplayInfo& info) {
    const ViewArea area = view_area_for(info.width, info.height);
    std::fprintf(stderr,
                 "vornquix: no %dx%d mode to switch to: full screen at the desktop's %dx%d, the picture "
                 "scaled to %dx%d\n",
                 screen_width, screen_height, info.width, info.height, area.width, area.height);
}

}  // namespace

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
    Show* show = owned.get();
    presentation_init(show->presentation);
    show->presentation.clock = SongClock{&show->stream, stream_clock};
    // Without a sound device the pictures still run, silent, by the clock.
    show->device = platform_audio_create();
    show->stream.say = say_of_the_device;
    show->stream.say_context = &show->stream;
    if (show->device == nullptr || !stream_open(show->stream, platform_audio_device(), show->device, output_rate) ||
        !playback_start(show->playback, *show->module, output_rate) || !stream_play(show->stream, show->playback)) {
        std::fprintf(stderr, "vornquix: the sound could not be started; the pictures stay at the song's start\n");
    }

    const FrameLoopOps ops{display_escape_requested, presentation_draw,     display_finish,
                           display_swap,             platform_monotonic_ns, platform_sleep_until_ns,
                           &show->presentation};
    frame_loop(ops);

    // The mixer thread stops before the process takes down what it uses.
    const uint64_t late = stream_late_blocks(show->stream);
    std::string lost_reason;
    uint64_t lost_since = 0;
    const bool lost = show->stream.watch && device_watch_lost(*show->stream.watch, lost_reason, lost_since);
    const uint64_t silent_ns = lost ? watch_now_ns() - lost_since : 0;
    stream_close(show->stream);
    platform_audio_destroy(show->device);
    display_close();
    module_free(show->module);
    if (lost) {
        std::fprintf(stderr, "vornquix: the sound device did not come back (%s): the last %.1f s played silently\n",
                     lost_reason.c_str(), static_cast<double>(silent_ns) / 1e9);
    }
    if (late > 0) {
        std::fprintf(stderr, "vornquix: %llu blocks of sound were mixed after the device had reached them\n",
                     static_cast<unsigned long long>(late));
    }
    return 0;
}
