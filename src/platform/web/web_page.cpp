// The page's side of the browser platform: the frame loop the browser
// drives, the audible frame from the page's audio clock, and the functions
// the page's JavaScript (web/vornquix-page.js) calls to pull the sound: it
// pulls blocks with page_render and asks which song position a frame holds.
#include "web_page.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "web_sound.h"

namespace {

// A frame count from JavaScript: whole, 0 for anything not a count, at most
// 2^53 (where doubles stop counting one by one).
uint64_t frame_count(double frame) {
    return std::isfinite(frame) && frame > 0 ? static_cast<uint64_t>(std::min(frame, 9007199254740992.0)) : 0;
}

struct FrameCallback {
    int (*frame)(void* context);
    void* context;
};

void run_frame(void* argument) {
    const FrameCallback& callback = *static_cast<FrameCallback*>(argument);
    if (callback.frame(callback.context) != 0) return;
    emscripten_cancel_main_loop();
    delete &callback;
    EM_ASM({
        if (Module.vornquixEnded) Module.vornquixEnded();
    });
}

// The frames last pulled by the page; valid until the next pull.
std::vector<int16_t>& pulled() {
    static std::vector<int16_t> frames;  // the page pulls from one thread, one call at a time
    return frames;
}

}  // namespace

void web_run_frames(int (*frame)(void* context), void* context) {
    // The browser calls the loop at its display's pace.
    emscripten_set_main_loop_arg(run_frame, new FrameCallback{frame, context}, 0, 0);
}

uint64_t web_audible_frame() {
    return frame_count(EM_ASM_DOUBLE({ return Module.vornquixAudibleFrame ? Module.vornquixAudibleFrame() : 0; }));
}

void web_no_picture(const char* reason) {
    EM_ASM({ if (Module.vornquixNoPicture) Module.vornquixNoPicture(UTF8ToString($0)); }, reason);
}

extern "C" {

EMSCRIPTEN_KEEPALIVE int page_block_frames() { return web_sound_block_frames(); }

// The next `blocks` blocks of the song as 16-bit stereo frames, left first;
// valid until the next call. page_rendered_frames() says how many.
EMSCRIPTEN_KEEPALIVE const int16_t* page_render(int32_t blocks) {
    const int32_t most = 1024;  // some 20 seconds
    blocks = blocks < 0 ? 0 : (blocks > most ? most : blocks);
    std::vector<int16_t>& frames = pulled();
    frames.assign(static_cast<size_t>(blocks) * static_cast<size_t>(web_sound_block_frames()) * 2, 0);
    frames.resize(static_cast<size_t>(web_sound_render(frames.data(), blocks)) * 2);
    return frames.data();
}
EMSCRIPTEN_KEEPALIVE int page_rendered_frames() { return static_cast<int>(pulled().size() / 2); }

// The song position (order x 256 + row) while frame `frame` of the song is heard.
EMSCRIPTEN_KEEPALIVE int page_position(double frame) {
    const WebSongPosition at = web_sound_position(frame_count(frame));
    return at.order * 256 + at.row;
}

}  // extern "C"
