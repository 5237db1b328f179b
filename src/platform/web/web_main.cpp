// The presentation in a page: the entry, the frame loop the browser drives,
// and the functions the page's JavaScript (web/vornquix-page.js) calls.
// The page owns the audio: it pulls blocks with page_render, tells the loop
// which frame of the song is being heard, and shows the song's name and
// position.
#include <emscripten/emscripten.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform.h"
#include "visuals.h"
#include "web_sound.h"

namespace {

bool picture = false;  // a WebGL context to draw into
WebSongReport report;
std::vector<int16_t> pulled;
std::vector<uint8_t> test_frame;

// A frame count from JavaScript: whole, 0 for anything not a count, at most
// 2^53 (where doubles stop counting one by one).
uint64_t frame_count(double frame) {
    return std::isfinite(frame) && frame > 0 ? static_cast<uint64_t>(std::min(frame, 9007199254740992.0)) : 0;
}

// The frame the page says is being heard, from its audio clock.
uint64_t audible_frame() {
    return frame_count(EM_ASM_DOUBLE({ return Module.vornquixAudibleFrame ? Module.vornquixAudibleFrame() : 0; }));
}

void frame() {
    // Escape is checked before drawing, so no frame follows it.
    if (display_escape_requested() != 0) {
        emscripten_cancel_main_loop();
        display_close();
        EM_ASM({
            if (Module.vornquixEnded) Module.vornquixEnded();
        });
        return;
    }
    if (!picture) return;
    const WebSongPosition at = web_sound_position(audible_frame());
    director_frame_at(static_cast<uint32_t>(at.order), static_cast<uint32_t>(at.row), platform_tick_count_ms());
    display_swap();
}

}  // namespace

extern "C" {

// Loads the embedded song, or the `size` bytes at `bytes`; 1 when it plays
// from its start. What the loader said: page_report_*.
EMSCRIPTEN_KEEPALIVE int page_load_embedded() { return web_sound_load_embedded(report); }
EMSCRIPTEN_KEEPALIVE int page_load_module(const uint8_t* bytes, int32_t size) {
    return web_sound_load_bytes(bytes, size, report);
}
EMSCRIPTEN_KEEPALIVE const char* page_report_error() { return report.error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* page_report_name() { return report.module_name.c_str(); }
EMSCRIPTEN_KEEPALIVE int page_report_orders() { return report.orders; }
EMSCRIPTEN_KEEPALIVE int page_report_channels() { return report.channels; }
EMSCRIPTEN_KEEPALIVE int page_report_repair_count() { return static_cast<int>(report.repairs.size()); }
EMSCRIPTEN_KEEPALIVE const char* page_report_repair(int index) {
    return index >= 0 && static_cast<size_t>(index) < report.repairs.size() ? report.repairs[index].c_str() : "";
}

EMSCRIPTEN_KEEPALIVE int page_block_frames() { return web_sound_block_frames(); }

// The next `blocks` blocks of the song as 16-bit stereo frames, left first;
// valid until the next call. page_rendered_frames() says how many.
EMSCRIPTEN_KEEPALIVE const int16_t* page_render(int32_t blocks) {
    const int32_t most = 1024;  // some 20 seconds
    blocks = blocks < 0 ? 0 : (blocks > most ? most : blocks);
    pulled.assign(static_cast<size_t>(blocks) * static_cast<size_t>(web_sound_block_frames()) * 2, 0);
    pulled.resize(static_cast<size_t>(web_sound_render(pulled.data(), blocks)) * 2);
    return pulled.data();
}
EMSCRIPTEN_KEEPALIVE int page_rendered_frames() { return static_cast<int>(pulled.size() / 2); }

// The song position (order x 256 + row) while frame `frame` of the song is heard.
EMSCRIPTEN_KEEPALIVE int page_position(double frame) {
    const WebSongPosition at = web_sound_position(frame_count(frame));
    return at.order * 256 + at.row;
}

// For the browser tests: one frame drawn from the start-up state of the
// pictures with the generator at `random`, for a fixed song position and
// millisecond count, read back as RGBA rows, top row first. Null without
// WebGL.
EMSCRIPTEN_KEEPALIVE const uint8_t* page_test_frame(uint32_t order, uint32_t row, uint32_t tick_ms, uint32_t random) {
    if (!picture) return nullptr;
    visuals_reset();
    random_state = random;
    director_frame_at(order, row, tick_ms);
    const size_t row_bytes = static_cast<size_t>(screen_width) * 4;
    std::vector<uint8_t> rows(row_bytes * screen_height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    test_frame.resize(rows.size());
    // OpenGL counts rows from the bottom.
    for (int32_t y = 0; y < screen_height; y++) {
        std::copy_n(rows.begin() + static_cast<ptrdiff_t>((screen_height - 1 - y) * row_bytes), row_bytes,
                    test_frame.begin() + static_cast<ptrdiff_t>(y * row_bytes));
    }
    return test_frame.data();
}

}  // extern "C"

int main() {
    picture = display_open(screen_width, screen_height, "vornquix") == 1;
    if (picture) {
        view_state_init();
        credits_texture_build(credits_picture, credits_picture_width, credits_picture_height);
    } else {
        std::fprintf(stderr, "vornquix: %s\n", display_error());
        EM_ASM({ if (Module.vornquixNoPicture) Module.vornquixNoPicture(UTF8ToString($0)); }, display_error());
    }
    page_load_embedded();
    // The browser calls the loop at its display's pace; main returns and the
    // page lives on.
    emscripten_set_main_loop(frame, 0, 0);
    return 0;
}
