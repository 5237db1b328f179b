// The page's side of the browser platform: the frame loop the browser
// drives, the audible frame from the page's audio clock, and the functions
// the page's JavaScript (web/vornquix-page.js) calls for the sound: it pulls
// blocks with page_render, asks which song position and time a frame holds,
// seeks, loops, and reads patterns and track levels for the tracker view.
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

// The text of the row last asked for; valid until the next ask.
std::vector<char>& row_text() {
    static std::vector<char> text;  // the page asks from one thread, one call at a time
    return text;
}

}  // namespace

void web_run_frames(int (*frame)(void* context), void* context) {
    // The browser calls the loop at its display's pace.
    emscripten_set_main_loop_arg(run_frame, new FrameCallback{frame, context}, 0, 0);
}

uint64_t web_audible_frame() {
    return frame_count(EM_ASM_DOUBLE({ return Module.vornquixAudibleFrame ? Module.vornquixAudibleFrame() : 0; }));
}

bool web_picture_held() {
    return EM_ASM_INT({ return Module.vornquixHeld && Module.vornquixHeld() ? 1 : 0; }) != 0;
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

// The song position (order x 256 + row) while frame `frame` of the
// player's clock is heard, and the song time then, in seconds.
EMSCRIPTEN_KEEPALIVE int page_position(double frame) {
    const WebSongPosition at = web_sound_position(static_cast<int64_t>(frame_count(frame)));
    return at.order * 256 + at.row;
}
EMSCRIPTEN_KEEPALIVE double page_position_seconds(double frame) {
    return web_sound_position(static_cast<int64_t>(frame_count(frame))).seconds;
}
// Frames rendered since the song began: where the next pull starts.
EMSCRIPTEN_KEEPALIVE double page_frames() { return static_cast<double>(web_sound_frames()); }

// The song's length in seconds, negative when it never ends.
EMSCRIPTEN_KEEPALIVE double page_duration() { return web_sound_duration(); }
// Plays on from the row start at or before `seconds`: 1, or 0 outside the song.
EMSCRIPTEN_KEEPALIVE int page_seek(double seconds) { return web_sound_seek(seconds); }
EMSCRIPTEN_KEEPALIVE void page_set_loop(int on) { web_sound_set_loop(on != 0); }

// The tracker view: levels on while it is open, a track's peak (0..1) in
// the block holding frame `frame`, and the pattern rows as text.
EMSCRIPTEN_KEEPALIVE void page_set_levels(int on) { web_sound_set_levels(on != 0); }
EMSCRIPTEN_KEEPALIVE double page_channel_peak(double frame, int channel) {
    return web_sound_channel_peak(static_cast<int64_t>(frame_count(frame)), channel);
}
// The pattern order `order` plays, or -1.
EMSCRIPTEN_KEEPALIVE int page_pattern(int order) {
    const int pattern = vq_module_order_pattern(web_sound_module(), order);
    return pattern < 0 ? -1 : pattern;
}
EMSCRIPTEN_KEEPALIVE int page_pattern_rows(int pattern) {
    const int rows = vq_module_pattern_rows(web_sound_module(), pattern);
    return rows < 0 ? 0 : rows;
}
// Row `row` of pattern `pattern` from channel `first` on, as many cells as
// fit in `width` characters ("" where none); valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* page_row_text(int pattern, int row, int first, int width) {
    std::vector<char>& text = row_text();
    width = std::clamp(width, 0, 4096);
    text.assign(static_cast<size_t>(width) + 1, '\0');
    if (vq_module_row_text(web_sound_module(), pattern, row, first, width, text.data(), text.size()) < 0) text[0] = '\0';
    return text.data();
}

}  // extern "C"
