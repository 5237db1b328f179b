// Picks the scene of every frame from the audible order and row.
#include <GL/gl.h>

#include "visuals.h"

namespace {

// A counter steps once per frame drawn while a beat row is audible, so where
// it comes to rest depends on how many frames that row lasted.
int32_t advance(int32_t& counter, uint8_t beat) {
    counter += beat;
    if (counter > 2) {
        counter = 0;
    }
    return counter;
}

void title_scene(Visuals& visuals, uint32_t order, uint32_t row, float time_angle, uint8_t beat) {
    text_band_draw(visuals, 0);
    // Past row 52 of order 1 the sphere flickers in on every second frame.
    if (order == 1 && row > 52) {
        visuals.flicker_toggle ^= 1;
        if (visuals.flicker_toggle == 1) {
            sphere_draw(visuals, time_angle, beat);
        }
    }
}

void closing_scene(Visuals& visuals, float time_angle, uint8_t beat) {
    const int32_t choice = advance(visuals.beat_count_c, beat);
    switch (choice) {
    case 0:
        sphere_draw(visuals, time_angle, beat);
        break;
    case 1:
        lattice_draw(visuals, time_angle, beat);
        break;
    default:
        helix_draw(visuals, time_angle);
        break;
    }
    text_band_draw(visuals, choice);
}

}  // namespace

float time_angle_from_ms(uint32_t tick_ms) {
    return static_cast<float>(static_cast<double>(tick_ms) / 50.0);
}

uint8_t beat_of_row(uint32_t row) {
    switch (row) {
    case 3: case 10: case 20: case 26: case 35: case 42: case 52:
        return 1;
    default:
        return 0;
    }
}

void director_frame_at(Visuals& visuals, uint32_t order, uint32_t row, uint32_t tick_ms) {
    glLoadIdentity();
    const float time_angle = time_angle_from_ms(tick_ms);
    glClear(GL_COLOR_BUFFER_BIT);
    const uint8_t beat = beat_of_row(row);
    if (order <= 1) {
        title_scene(visuals, order, row, time_angle, beat);
    } else if (order <= 3) {
        sphere_draw(visuals, time_angle, beat);
    } else if (order <= 7) {
        helix_draw(visuals, time_angle);
        text_band_draw(visuals, advance(visuals.beat_count_a, beat));
    } else if (order <= 9) {
        lattice_draw(visuals, time_angle, beat);
    } else if (order <= 11) {
        text_band_draw(visuals, advance(visuals.beat_count_b, beat));
    } else {
        closing_scene(visuals, time_angle, beat);
    }
}
