// Start-up order and the frame loop.
#include "app.h"

#include <cstdio>

#include "output.h"
#include "platform.h"
#include "visuals.h"

void app_init() {
    view_state_init();
    // Without a sound device or a song the pictures still run, silent, at order 0.
    sound_init();
    sound_play();
    credits_texture_build(credits_picture, credits_picture_width, credits_picture_height);
}

int app_main() {
    if (display_open(screen_width, screen_height, "vornquix") == 0) {
        std::fprintf(stderr, "vornquix: %s\n", display_error());
        return 1;
    }
    app_init();
    // Escape is checked before drawing, so no frame follows it.
    while (display_escape_requested() == 0) {
        director_frame();
        display_swap();
    }
    // The mixer thread stops before the process takes down what it uses.
    song_stop(app_song);
    sound_close_output();
    display_close();
    return 0;
}
