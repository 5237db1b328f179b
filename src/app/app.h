// The presentation's entry: display, start-up and the frame loop.
#pragma once

// Runs the presentation until Escape; the process exit code.
int app_main();
// The OpenGL state, the music and the credits texture, once the context is current.
void app_init();
