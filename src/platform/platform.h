// The thin layer over the operating system: clock, threads, audio device,
// display and keyboard. Nothing outside src/platform calls SDL directly.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Clock and threads.



// ---------------------------------------------------------------------------
// Audio device.



// ---------------------------------------------------------------------------
// Display, OpenGL context and keyboard.


