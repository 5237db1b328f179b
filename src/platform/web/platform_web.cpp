// The platform layer in a browser: the page's canvas with a WebGL context
// drawn through Emscripten's fixed-function emulation. Keys are the page's
// own: there Escape stops the song and the show goes on waiting for the
// next start, so the frame loop never hears of it. A page has no threads, and its sound goes through
// Web Audio from web_sound.cpp, so the ring device is absent here.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include "display_error.h"
#include "platform.h"

namespace {

EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Display: the page's canvas #canvas, width x height pixels to begin with;
// the page then keeps its backing store at the canvas's size on the screen
// in device pixels, and each frame fits the 4:3 view into it.

int display_open(int32_t width, int32_t height, const char*, int, DisplayInfo* info) {
    display_close();
    if (emscripten_set_canvas_element_size("#canvas", width, height) != EMSCRIPTEN_RESULT_SUCCESS) {
        return display_fail("the page has no canvas #canvas", nullptr);
    }
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    // Opaque and without multisampling, as the window's OpenGL frame.
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_TRUE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    attributes.majorVersion = 1;
    attributes.minorVersion = 0;
    context = emscripten_webgl_create_context("#canvas", &attributes);
    if (context <= 0) {
        context = 0;
        return display_fail("this browser offers no WebGL", nullptr);
    }
    if (emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS) {
        display_close();
        return display_fail("cannot make the WebGL context current", nullptr);
    }
    // A context made through html5.h leaves the immediate-mode emulation
    // unstarted.
    EM_ASM({
        Module.useWebGL = true;
        GLImmediate.init();
    });
    if (info) *info = DisplayInfo{width, height, 1};
    return 1;
}

void display_drawable_size(int32_t* width, int32_t* height) {
    int w = 0;
    int h = 0;
    if (context != 0) emscripten_get_canvas_element_size("#canvas", &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void display_finish() {}

void display_close() {
    if (context != 0) {
        emscripten_webgl_destroy_context(context);
        context = 0;
    }
}

int display_escape_requested() { return 0; }

// The browser shows the frame when the animation callback returns; until
// then the page may look at it (Module.vornquixFrameShown, for the tests).
uint64_t display_swap() {
    EM_ASM({
        if (Module.vornquixFrameShown) Module.vornquixFrameShown();
    });
    return platform_monotonic_ns();
}

int offscreen_open(int32_t, int32_t) {
    return display_fail("a page has no offscreen OpenGL context", nullptr);
}

void offscreen_close() {}

void offscreen_read_rgb(uint8_t*) {}
