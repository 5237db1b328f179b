// An OpenGL context with no screen: Mesa's surfaceless EGL platform with a
// pixel buffer, for tests, benchmarks and captures.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "display_error.h"
#include "platform.h"

namespace {

EGLDisplay egl_display = EGL_NO_DISPLAY;
EGLSurface egl_surface = EGL_NO_SURFACE;
EGLContext egl_context = EGL_NO_CONTEXT;
int32_t frame_width = 0;
int32_t frame_height = 0;

// Adds eglGetError() in hex as the reason, then undoes any partial setup through offscreen_close.
int fail(const char* what) {
    char reason[32];
    std::snprintf(reason, sizeof reason, "EGL error 0x%04x", static_cast<unsigned>(eglGetError()));
    display_fail(what, reason);
    offscreen_close();
    return 0;
}

}  // namespace

int offscreen_open(int32_t width, int32_t height) {
    // Closing first lets a repeated open replace the previous display and context instead of
    // leaking them.
    offscreen_close();
    // The surfaceless platform is reached through this extension entry point, looked up at run
    // time; null means the EGL library does not provide it.
    const auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr) {
        return fail("EGL offers no platform displays");
    }
    egl_display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (egl_display == EGL_NO_DISPLAY || eglInitialize(egl_display, nullptr, nullptr) != EGL_TRUE) {
        // Cleared so that offscreen_close, called by fail, returns early instead of terminating a
        // display that may not have initialized.
        egl_display = EGL_NO_DISPLAY;
        return fail("cannot open a surfaceless EGL display");
    }
    // With an alpha channel, as the window's visual has, Mesa blends the
    // text band's textured copies exactly as on screen; without one they
    // come out a few levels apart.
    const EGLint config_attributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 16, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // One configuration is requested; configs below 1 catches a call that succeeds yet matches
    // none.
    if (eglChooseConfig(egl_display, config_attributes, &config, 1, &configs) != EGL_TRUE || configs < 1) {
        return fail("no EGL configuration for an RGB OpenGL pixel buffer");
    }
    const EGLint surface_attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl_surface = eglCreatePbufferSurface(egl_display, config, surface_attributes);
    if (egl_surface == EGL_NO_SURFACE) {
        return fail("cannot create an EGL pixel buffer");
    }
    // EGL's default API is OpenGL ES, so desktop OpenGL must be bound before eglCreateContext
    // below.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        return fail("EGL offers no desktop OpenGL");
    }
    egl_context = eglCreateContext(egl_display, config, EGL_NO_CONTEXT, nullptr);
    if (egl_context == EGL_NO_CONTEXT) {
        return fail("cannot create an OpenGL context");
    }
    if (eglMakeCurrent(egl_display, egl_surface, egl_surface, egl_context) != EGL_TRUE) {
        return fail("cannot make the OpenGL context current");
    }
    // Set only once every step has succeeded; after close both are 0, so offscreen_read_rgb then
    // copies nothing.
    frame_width = width;
    frame_height = height;
    return 1;
}

void offscreen_close() {
    if (egl_display == EGL_NO_DISPLAY) {
        return;
    }
    eglMakeCurrent(egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (egl_context != EGL_NO_CONTEXT) {
        eglDestroyContext(egl_display, egl_context);
        egl_context = EGL_NO_CONTEXT;
    }
    if (egl_surface != EGL_NO_SURFACE) {
        eglDestroySurface(egl_display, egl_surface);
        egl_surface = EGL_NO_SURFACE;
    }
    eglTerminate(egl_display);
    egl_display = EGL_NO_DISPLAY;
    frame_width = 0;
    frame_height = 0;
}

void offscreen_read_rgb(uint8_t* rgb) {
    // For 640 x 480, a row is 1920 bytes and the buffer is 921600 bytes.
    const size_t row_bytes = static_cast<size_t>(frame_width) * 3;
    std::vector<uint8_t> rows(row_bytes * static_cast<size_t>(frame_height));
    glFinish();
    // Alignment 1 keeps rows packed; the default of 4 would pad each 15-byte row of a 5-pixel-wide
    // frame to 16, out of step with row_bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame_width, frame_height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    // OpenGL counts rows from the bottom.
    for (int32_t y = 0; y < frame_height; y++) {
        // Output row y comes from buffer row frame_height-1-y: with 480 rows, row 0 takes row 479.
        std::memcpy(rgb + static_cast<size_t>(y) * row_bytes,
                    rows.data() + static_cast<size_t>(frame_height - 1 - y) * row_bytes, row_bytes);
    }
}
