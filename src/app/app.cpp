// Start-up order and the frame loop. The presentation's one module, playback
// and output stream live here.
#include "app.h"

#include <cstdio>
#include <memory>

#include "audio_device.h"
#include "output.h"
#include "platform.h"
#include "visuals.h"

namespace {

constexpr int32_t output_rate = 44100;

struct Show {
    Module* module = nullptr;
    Playback playback;
    Stream stream;
};

}  // namespace

int app_main() {
    if (display_open(screen_width, screen_height, "vornquix") == 0) {
        std::fprintf(stderr, "vornquix: %s\n", display_error());
        return 1;
    }
    view_state_init();
    credits_texture_build(credits_picture, credits_picture_width, credits_picture_height);

    // Without a sound device or a song the pictures still run, silent, at order 0.
    auto owned = std::make_unique<Show>();  // the playback's voices are large for the stack
    Show& show = *owned;
    show.module = module_load_embedded();
    if (show.module && stream_open(show.stream, platform_audio_device(), output_rate) &&
        playback_start(show.playback, *show.module, output_rate)) {
        stream_play(show.stream, show.playback);
    }

    // Escape is checked before drawing, so no frame follows it.
    while (display_escape_requested() == 0) {
        // One read: order and row of the same block.
        const SyncRecord audible = stream_audible(show.stream);
        director_frame_at(audible.order, audible.row, platform_tick_count_ms());
        display_swap();
    }
    // The mixer thread stops before the process takes down what it uses.
    stream_close(show.stream);
    module_free(show.module);
    show.module = nullptr;
    display_close();
    return 0;
}
