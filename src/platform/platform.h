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


