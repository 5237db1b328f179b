// The window on SDL2: the full-screen mode change (or, where the display
// has no such mode, a borderless window over the whole desktop), an ordinary
// window on request, the OpenGL context, keyboard and paced buffer swaps.
#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display_error.h"
#include "frame_pacing.h"
#include "platform.h"

namespace {

bool video_started = false;
SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;

bool escape_pressed = false;   // a key-down event since the previous poll
bool close_requested = false;  // stays set once the window was asked to close

FramePacing pacing;  // for drivers without vertical sync

int fail_with_sdl(const char* what) {
    display_fail(what, SDL_GetError());
    display_close();
    return 0;
}

void set_context_attributes() {
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
}

void start_pacing(int refresh_rate) {
    // Asking for vertical sync is not enough: some drivers accept and ignore it.
    const bool vsync = SDL_GL_SetSwapInterval(1) == 0;
    pacing_start(pacing, refresh_rate, vsync, platform_monotonic_ns());
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// SDL's drivers for the session we are in, Wayland's first so that a
// Wayland session is served natively rather than through its X server. With
// neither variable set there is no session to show anything in; SDL would
// settle for its offscreen driver and draw into nothing. SDL_VIDEODRIVER,
// when set, is obeyed as it is.
bool choose_video_drivers() {
    if (environment("SDL_VIDEODRIVER") != nullptr) return true;
    std::string drivers;
    if (environment("WAYLAND_DISPLAY") != nullptr) drivers = "wayland";
    if (environment("DISPLAY") != nullptr) drivers += drivers.empty() ? "x11" : ",x11";
    if (drivers.empty()) return false;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    return true;
}

std::string no_session_reason() {
    const char* x = environment("DISPLAY");
    const char* wayland = environment("WAYLAND_DISPLAY");
    std::string what = "cannot connect to ";
    if (wayland != nullptr) what += std::string("the Wayland display \"") + wayland + "\"";
    if (wayland != nullptr && x != nullptr) what += " or ";
    if (x != nullptr) what += std::string("the X display \"") + x + "\"";
    return what;
}

// The real mode: a borderless full-screen window after the mode change.
// False, with the window gone, where the display offers no such mode or
// does not take it.
bool open_in_mode(int32_t width, int32_t height, const char* title, SDL_DisplayMode& current) {
    const SDL_DisplayMode wanted{SDL_PIXELFORMAT_RGB888, width, height, 0, nullptr};
    SDL_DisplayMode mode{};
    if (SDL_GetClosestDisplayMode(0, &wanted, &mode) == nullptr || mode.w != width || mode.h != height) {
        return false;
    }
    window = SDL_CreateWindow(title, 0, 0, width, height,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS |
                                  SDL_WINDOW_HIDDEN);
    if (window == nullptr) return false;
    if (SDL_SetWindowDisplayMode(window, &mode) == 0) {
        SDL_ShowWindow(window);
        const int display = SDL_GetWindowDisplayIndex(window);
        if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &current) == 0 && current.w == width &&
            current.h == height) {
            return true;
        }
    }
    SDL_DestroyWindow(window);
    window = nullptr;
    return false;
}

// A borderless window over the whole desktop, in the desktop's own mode.
bool open_over_desktop(const char* title, SDL_DisplayMode& current) {
    if (SDL_GetDesktopDisplayMode(0, &current) != 0) return false;
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED_DISPLAY(0), SDL_WINDOWPOS_UNDEFINED_DISPLAY(0), current.w,
                              current.h, SDL_WINDOW_OPENGL | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS);
    return window != nullptr;
}

// An ordinary resizable window of the picture's shape: the picture's own
// size where the desktop has room for it, else three quarters of the
// desktop's height.
bool open_windowed(int32_t width, int32_t height, const char* title, SDL_DisplayMode& current) {
    if (SDL_GetDesktopDisplayMode(0, &current) != 0) return false;
    int32_t w = width;
    int32_t h = height;
    if (current.w > 0 && current.h > 0 && (w > current.w || h > current.h)) {
        h = current.h * 3 / 4;
        w = h * width / height;
    }
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    return window != nullptr;
}

}  // namespace

int display_open(int32_t width, int32_t height, const char* title, int windowed, DisplayInfo* info) {
    display_close();
    if (!choose_video_drivers()) {
        return display_fail("no display to show the presentation on (neither DISPLAY nor WAYLAND_DISPLAY is set)",
                            nullptr);
    }
    // A borderless window wants no decorations, nor the library that draws them.
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, windowed != 0 ? "1" : "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return fail_with_sdl(no_session_reason().c_str());
    }
    video_started = true;

    set_context_attributes();
    SDL_DisplayMode current{};
    bool in_mode = false;
    if (windowed != 0) {
        if (!open_windowed(width, height, title, current)) return fail_with_sdl("cannot open the window");
    } else {
        in_mode = open_in_mode(width, height, title, current);
        if (!in_mode && !open_over_desktop(title, current)) return fail_with_sdl("cannot open the window");
    }

    context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        return fail_with_sdl("cannot create an OpenGL context");
    }
    if (SDL_GL_MakeCurrent(window, context) != 0) {
        return fail_with_sdl("cannot make the OpenGL context current");
    }
    if (windowed == 0) SDL_ShowCursor(SDL_DISABLE);
    escape_pressed = false;
    close_requested = false;
    start_pacing(current.refresh_rate);
    if (info != nullptr) {
        info->mode_switched = in_mode ? 1 : 0;
        display_drawable_size(&info->width, &info->height);
    }
    return 1;
}

void display_drawable_size(int32_t* width, int32_t* height) {
    int w = 0;
    int h = 0;
    if (window != nullptr) SDL_GL_GetDrawableSize(window, &w, &h);
    *width = w;
    *height = h;
}

void display_close() {
    if (context != nullptr) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
        context = nullptr;
    }
    if (window != nullptr) {
        // Leaving full screen hands the desktop its own mode back.
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    if (video_started) {
        SDL_ShowCursor(SDL_ENABLE);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_started = false;
    }
}

int display_escape_requested() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            close_requested = true;
        } else if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
            // The key-state array misses a tap that starts and ends between two pumps.
            escape_pressed = true;
        }
    }
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const bool down = keys != nullptr && keys[SDL_SCANCODE_ESCAPE] != 0;
    const bool requested = down || escape_pressed || close_requested;
    escape_pressed = false;
    return requested ? 1 : 0;
}

void display_finish() {
    if (window != nullptr) glFinish();
}

uint64_t display_swap() {
    if (window == nullptr) {
        return platform_monotonic_ns();
    }
    // The frame is finished before it is handed over. A swap that neither
    // shows the frame nor waits for it (SDL's offscreen driver) would let
    // the renderer queue frames faster than it draws them, without bound.
    glFinish();
    SDL_GL_SwapWindow(window);
    const uint64_t now = platform_monotonic_ns();
    const uint64_t wake = pacing_after_swap(pacing, now);
    if (wake != 0) platform_sleep_until_ns(wake);
    return now;
}
