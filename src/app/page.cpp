// The presentation in a web page: the same frame loop, pictures and module
// rules as on a desktop, over the browser's platform layer (src/platform/web),
// and the functions the page's JavaScript (web/vornquix-page.js) calls to
// load modules and read what the loader said. The page owns the audio: it
// pulls blocks, and its audio clock says which frame of the song is heard.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <GL/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "platform.h"
#include "web_page.h"
#include "web_sound.h"

namespace {

// What the last load made of a module, as the page shows it.
struct PageReport {
    std::string error;  // empty when the module plays
    std::vector<std::string> repairs;
    std::vector<std::string> warnings;
    std::string module_name;
    int32_t orders = 0;
    int32_t channels = 0;
};

// The page's one show.
struct Page {
    Presentation presentation;
    FrameLoop loop;
    bool picture = false;  // a WebGL context to draw into
    PageReport report;
    std::vector<uint8_t> test_frame;
};

// The page's JavaScript calls the exports below without a context: they
// reach the page's show through this, set once by main.
Page* the_page = nullptr;

// The position heard `ahead_ns` from now, to the frame.
SongPosition page_clock(void*, uint64_t ahead_ns) {
    const uint64_t ahead = frames_in(ahead_ns, web_sound_rate);
    const WebSongPosition at = web_sound_position(static_cast<int64_t>(web_audible_frame() + ahead));
    return {at.order, at.row};
}

// The browser shows the frame when its callback returns: nothing to wait
// for, and no sleeping on the page's only thread.
void no_sleep(uint64_t) {}

int page_frame(void* context) {
    Page& page = *static_cast<Page*>(context);
    if (!page.picture) return display_escape_requested() != 0 ? 0 : 1;
    // Paused or stopped, the picture holds: nothing is drawn until the song
    // moves on, or the canvas changes size (which clears it).
    if (web_picture_held()) {
        int32_t width = 0;
        int32_t height = 0;
        display_drawable_size(&width, &height);
        if (width == page.presentation.fitted_width && height == page.presentation.fitted_height) return 1;
    }
    const FrameLoopOps ops{display_escape_requested, presentation_draw,     display_finish,
                           display_swap,             platform_monotonic_ns, no_sleep,
                           &page.presentation};
    if (frame_loop_step(page.loop, ops) != 0) return 1;
    display_close();
    return 0;
}

// Loads the `size` bytes at `bytes` (the embedded song for null) and plays
// the module in place of the song before, keeping what the loader said of
// it. 1 when it plays.
int play(const uint8_t* bytes, size_t size) {
    PageReport& report = the_page->report;
    report = PageReport{};
    LoadReport load;
    vq_module* module = web_sound_load(bytes, size, load);
    if (module == nullptr) {
        report.error = load.error.empty() ? "not a playable XM module" : load.error;
        return 0;
    }
    report.error = song_unplayable(load);
    if (!report.error.empty()) {
        vq_module_free(module);
        return 0;
    }
    const int32_t orders = vq_module_orders(module);
    const int32_t channels = vq_module_channels(module);
    if (!web_sound_play(module)) {
        report.error = "the player cannot take the song";
        return 0;
    }
    report.repairs = load.repairs;
    report.warnings = load.warnings;
    report.module_name = load.module_name;
    report.orders = orders;
    report.channels = channels;
    return 1;
}

const char* line_of(const std::vector<std::string>& lines, int index) {
    return index >= 0 && static_cast<size_t>(index) < lines.size() ? lines[static_cast<size_t>(index)].c_str() : "";
}

}  // namespace

extern "C" {

// Loads the embedded song, or the `size` bytes at `bytes`; 1 when it plays
// from its start, else the song before plays on. What the loader said:
// page_report_*.
EMSCRIPTEN_KEEPALIVE int page_load_embedded() { return play(nullptr, 0); }
EMSCRIPTEN_KEEPALIVE int page_load_module(const uint8_t* bytes, int32_t size) {
    // An empty file still goes to the loader, for its words.
    static const uint8_t nothing = 0;
    return play(size > 0 && bytes ? bytes : &nothing, size > 0 && bytes ? static_cast<size_t>(size) : 0);
}
EMSCRIPTEN_KEEPALIVE const char* page_report_error() { return the_page->report.error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* page_report_name() { return the_page->report.module_name.c_str(); }
EMSCRIPTEN_KEEPALIVE int page_report_orders() { return the_page->report.orders; }
EMSCRIPTEN_KEEPALIVE int page_report_channels() { return the_page->report.channels; }
EMSCRIPTEN_KEEPALIVE int page_report_repair_count() { return static_cast<int>(the_page->report.repairs.size()); }
EMSCRIPTEN_KEEPALIVE const char* page_report_repair(int index) { return line_of(the_page->report.repairs, index); }
EMSCRIPTEN_KEEPALIVE int page_report_warning_count() { return static_cast<int>(the_page->report.warnings.size()); }
EMSCRIPTEN_KEEPALIVE const char* page_report_warning(int index) { return line_of(the_page->report.warnings, index); }

// For the browser tests: one frame drawn from the start-up state of the
// pictures with the generator at `random`, for a fixed song position and
// millisecond count, read back as RGBA rows, top row first. Null without
// WebGL. The show's own pictures carry on from where they were.
EMSCRIPTEN_KEEPALIVE const uint8_t* page_test_frame(uint32_t order, uint32_t row, uint32_t tick_ms, uint32_t random) {
    Page& page = *the_page;
    if (!page.picture) return nullptr;
    // At the picture's own size, whatever the canvas's; the next frame fits
    // the view to the canvas again.
    if (emscripten_set_canvas_element_size("#canvas", screen_width, screen_height) != EMSCRIPTEN_RESULT_SUCCESS) {
        return nullptr;
    }
    view_fit(screen_width, screen_height);
    page.presentation.fitted_width = -1;
    page.presentation.fitted_height = -1;
    Visuals visuals;
    visuals.credits_texture = page.presentation.visuals.credits_texture;
    visuals.random_state = random;
    director_frame_at(visuals, order, row, tick_ms);
    const size_t row_bytes = static_cast<size_t>(screen_width) * 4;
    std::vector<uint8_t> rows(row_bytes * screen_height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    page.test_frame.resize(rows.size());
    // OpenGL counts rows from the bottom.
    for (int32_t y = 0; y < screen_height; y++) {
        std::copy_n(rows.begin() + static_cast<ptrdiff_t>((screen_height - 1 - y) * row_bytes), row_bytes,
                    page.test_frame.begin() + static_cast<ptrdiff_t>(y * row_bytes));
    }
    return page.test_frame.data();
}

}  // extern "C"

int main() {
    the_page = new Page;  // lives as long as the page
    Page& page = *the_page;
    page.picture = display_open(screen_width, screen_height, "vornquix", 1, nullptr) == 1;
    if (page.picture) {
        presentation_init(page.presentation);
    } else {
        std::fprintf(stderr, "vornquix: %s\n", display_error());
        web_no_picture(display_error());
    }
    page.presentation.clock = SongClock{nullptr, page_clock};
    page_load_embedded();
    // main returns and the page lives on.
    web_run_frames(page_frame, &page);
    return 0;
}
