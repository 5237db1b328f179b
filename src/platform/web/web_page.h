// What the browser's platform layer offers the app beyond platform.h: the
// page's own frame loop (the browser calls it once per display frame), the
// frame of the song being heard by the page's audio clock, and the page's
// notices.
#pragma once

#include <cstdint>

// Calls `frame(context)` once per display frame, from now on, until it
// returns 0; then tells the page that the show ended. Returns at once: the
// page lives on after main returns.
void web_run_frames(int (*frame)(void* context), void* context);
// The frame of the song being heard now, counted from its start (the page's
// audio clock against the blocks it handed over); 0 before any sound.
uint64_t web_audible_frame();
// Whether the page holds the picture still (the song paused or stopped).
bool web_picture_held();
// Tells the page that no pictures can be drawn, and why.
void web_no_picture(const char* reason);
