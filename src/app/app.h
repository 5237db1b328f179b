// The presentation's entry: arguments, display, start-up and the frame loop.
#pragma once

#include <cstdint>
#include <string>

// What the command line asks for.
enum class Command { run, help, version, usage_error };

struct Arguments {
    Command command = Command::run;
    bool windowed = false;  // --window
    std::string module;     // an XM file to play; empty: the embedded song
    std::string complaint;  // why the arguments were refused
};

Arguments parse_arguments(int argc, const char* const* argv);
extern const char* const usage_text;
extern const char* const version_text;

// The frame loop over its operations, so that it can be driven without a
// display: stops before drawing once `stop_requested` says so. A frame is
// meant for the middle of its time on the screen: `draw` gets how far ahead
// of now that is, guessed from the previous frame (the time from its start
// until it was shown, plus half the time it stayed there). A frame drawn in
// under half the time of the one before waits until that time has passed
// before it is shown, so that it does not show early what it was drawn for.
// Returns the frames drawn.
struct FrameLoopOps {
    int (*stop_requested)();
    void (*draw)(uint64_t ahead_ns);
    void (*finish)();    // waits until the frame is drawn
    uint64_t (*swap)();  // shows it; returns the monotonic ns it was shown at
    uint64_t (*now_ns)();
    void (*sleep_until_ns)(uint64_t deadline);
};
uint64_t frame_loop(const FrameLoopOps& ops);

// Runs the presentation as the arguments say; the process exit code: 0
// after Escape or a closed window, 1 when it cannot start, 2 for arguments
// it does not take.
int app_main(int argc, const char* const* argv);
// The OpenGL state and the credits texture, once the context is current.
void app_init();
