// The presentation's entry: arguments, display, start-up and the frame loop.
#pragma once

#include <cstdint>
#include <string>

#include "output.h"
#include "visuals.h"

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
struct FrameLoopOps {
    int (*stop_requested)();
    void (*draw)(void* context, uint64_t ahead_ns);
    void (*finish)();    // waits until the frame is drawn
    uint64_t (*swap)();  // shows it; returns the monotonic ns it was shown at
    uint64_t (*now_ns)();
    void (*sleep_until_ns)(uint64_t deadline);
    void* context = nullptr;  // handed to draw
};
// What the loop carries from one frame to the next.
struct FrameLoop {
    uint64_t frames = 0;     // drawn so far
    uint64_t draw_ns = 0;    // the last frame's drawing
    uint64_t swap_ns = 0;    // and its swap, until it was shown
    uint64_t period_ns = 0;  // how long the frame before stayed on the screen
    uint64_t last_shown = 0;
    uint64_t last_start = 0;
    uint64_t last_moment = 0;
};
// One frame, for a platform whose own loop calls back once per frame (a
// browser): 0 when the stop was requested and nothing was drawn.
int frame_loop_step(FrameLoop& loop, const FrameLoopOps& ops);
// Frames until the stop; returns the frames drawn.
uint64_t frame_loop(const FrameLoopOps& ops);

// Where the pictures learn the song position: the order and row audible
// `ahead_ns` from now.
struct SongClock {
    void* context = nullptr;
    SongPosition (*position_ahead)(void* context, uint64_t ahead_ns) = nullptr;
};

// The pictures of one presentation: their state between frames, the song
// position they follow and the drawable size the view was fitted to.
struct Presentation {
    Visuals visuals;
    SongClock clock;
    int32_t fitted_width = -1;
    int32_t fitted_height = -1;
};
// The OpenGL state and the credits texture, once the context is current.
void presentation_init(Presentation& presentation);
// One frame for the moment `ahead_ns` from now (a FrameLoopOps draw whose
// context is the Presentation).
void presentation_draw(void* presentation, uint64_t ahead_ns);

// A loaded module as the presentation takes it, with what the loader said of
// it: a module in which nothing can sound is refused as a broken one is, in
// the tools' words. Returns the module, or null with `why` set ("nothing in
// it can sound (...)", or the loader's refusal) and the module freed.
Module* song_accept(Module* module, const LoadReport& report, std::string& why);
// The same refusal for a module the loader made: "nothing in it can sound
// (...)" when nothing can, else "".
std::string song_unplayable(const LoadReport& report);

// Runs the presentation as the arguments say; the process exit code: 0
// after Escape or a closed window, 1 when it cannot start, 2 for arguments
// it does not take.
int app_main(int argc, const char* const* argv);
