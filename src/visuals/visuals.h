// The pictures: the credits texture, the spark effects and the scene director
// that picks them from the song position. Everything here runs on the main
// thread with an OpenGL context current, and what the pictures carry from one
// frame to the next lives in a Visuals the caller owns.
#pragma once

#include <cstdint>

// The pictures' state between frames: the generator, the credits texture and
// the effects' and director's counters. Value-initialised it is the start-up
// state (visuals_reset puts it back, all but the texture).
struct Visuals {
    uint32_t random_state = 1;
    uint32_t credits_texture = 0;  // OpenGL texture name, 0 until built
    int32_t sphere_divisions = 100;  // 0, 4, ... 100
    float lattice_spacing = 10.0f;   // 10.0 .. 20.0
    int32_t beat_count_a = 0;  // 0..2, orders 4 to 7
    int32_t beat_count_b = 0;  // 0..2, orders 10 and 11
    int32_t beat_count_c = 0;  // 0..2, orders 12 and later
    uint8_t flicker_toggle = 0;
};

// ---------------------------------------------------------------------------
// Shared OpenGL state.

constexpr int32_t screen_width = 640;
constexpr int32_t screen_height = 480;

// Viewport, perspective projection, modelview selected, additive blending:
// the state every effect relies on, set once after the context is made.
void view_state_init();

// Where the picture goes in a drawable of another size: the largest centred
// area of its 4:3 shape, in pixels from the lower left. The projection stays
// as it is, so the picture is the same, scaled; the frame's clear blacks
// the bars.
struct ViewArea {
    int32_t x, y, width, height;
};
ViewArea view_area_for(int32_t width, int32_t height);
// Points the viewport at that area.
void view_fit(int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// Random numbers: the classic 15-bit linear congruential generator, started
// from state 1, so every platform draws the same frames.

int32_t random_draw(Visuals& visuals);  // 0..32767, from visuals.random_state

// ---------------------------------------------------------------------------
// Credits texture.

// The embedded picture: 229 x 113 bytes of grayscale, top row first.
extern const uint8_t credits_picture[];
constexpr int32_t credits_picture_width = 229;
constexpr int32_t credits_picture_height = 113;
constexpr int32_t credits_texture_size = 256;  // texels a side

// Widens the picture into the top-left corner of a 256 x 256 texture and
// uploads it into visuals.credits_texture; only the part inside 256 x 256 is
// taken.
void credits_texture_build(Visuals& visuals, const uint8_t* picture, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// Spark effects.

// Emits 0..15 random triangles around (x, y, z); inside glBegin(GL_TRIANGLES).
void sparks_draw(Visuals& visuals, float x, float y, float z);
void sphere_draw(Visuals& visuals, float time_angle, uint8_t beat);
void helix_draw(Visuals& visuals, float time_angle);
void lattice_draw(Visuals& visuals, float time_angle, uint8_t beat);
// Shows credits line 0, 1 or 2; any other value draws nothing.
void text_band_draw(Visuals& visuals, int32_t line);

// ---------------------------------------------------------------------------
// Scene director.

float time_angle_from_ms(uint32_t tick_ms);  // 20 units per second
uint8_t beat_of_row(uint32_t row);

// One frame for the given song position and millisecond count.
void director_frame_at(Visuals& visuals, uint32_t order, uint32_t row, uint32_t tick_ms);

// Back to the start-up values: effect state, director state, random state.
void visuals_reset(Visuals& visuals);
