// The presentation's entry: display, start-up and the frame loop.
#pragma once

// Runs the presentation until Escape; the process exit code.
int app_main();
