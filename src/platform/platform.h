// The thin layer over the operating system: clock, threads, audio device,
// display and keyboard. Nothing outside src/platform calls SDL directly.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Clock and threads.

// Milliseconds since an arbitrary fixed point (the system's boot), wrapping
// like a 32-bit tick counter.
uint32_t platform_tick_count_ms();
// Nanoseconds of the monotonic clock, for pacing and the silent device.
uint64_t platform_monotonic_ns();


// ---------------------------------------------------------------------------
// Audio device.



// ---------------------------------------------------------------------------
// Display, OpenGL context and keyboard.

// Switches the display to a full-screen width x height mode and opens a
// borderless window there with a double-buffered RGBA OpenGL context (16-bit
// depth buffer), current on the calling thread, and no cursor. 1 on success;
// 0 with display_error() saying what failed, everything undone.
int display_open(int32_t width, int32_t height, const char* title);
// Closes the window and gives the desktop its display mode back. Safe to
// call when nothing is open.
void display_close();
// Pumps the window system's events. 1 when Escape is down now or was pressed
// since the previous call, or when the window was asked to close.
int display_escape_requested();
// Shows the back buffer. Paced to the display's refresh rate when the driver
// does not wait for vertical sync itself.
void display_swap();
// Why the last display_open or offscreen_open failed.
const char* display_error();

// An OpenGL context without a screen (Mesa's surfaceless EGL platform) over a
// width x height RGBA frame, for tests, benchmarks and captures. 1 on
// success; 0 with display_error() saying why.
int offscreen_open(int32_t width, int32_t height);
void offscreen_close();
// Copies the frame as RGB bytes, top row first: width x height x 3 bytes.
void offscreen_read_rgb(uint8_t* rgb);

