// The full-screen window on SDL2: mode change, OpenGL context, keyboard and
// paced buffer swaps.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "display_error.h"
#include "platform.h"

namespace {

bool video_started = false;
SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;

bool escape_pressed = false;   // a key-down event since the previous poll
bool close_requested = false;  // stays set once the window was asked to close

// Pacing for drivers without vertical sync.
uint64_t refresh_ns = 1000000000u / 60u;
uint64_t last_swap_ns = 0;
int32_t quick_swaps = 0;
bool pacing = false;
uint64_t next_frame_ns = 0;

// A driver that waits for the vertical blank never swaps much faster than the
// display refreshes once its few queued buffers are full.
constexpr int32_t quick_swaps_without_vsync = 10;

void sleep_until_ns(uint64_t deadline) {
    timespec when{};
    when.tv_sec = static_cast<time_t>(deadline / 1000000000u);
    when.tv_nsec = static_cast<long>(deadline % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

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
    refresh_ns = 1000000000u / static_cast<uint64_t>(refresh_rate > 0 ? refresh_rate : 60);
    last_swap_ns = platform_monotonic_ns();
    quick_swaps = 0;
    // Asking for vertical sync is not enough: some drivers accept and ignore it.
    pacing = SDL_GL_SetSwapInterval(1) != 0;
    next_frame_ns = last_swap_ns;
}

}  // namespace

int display_open(int32_t width, int32_t height, const char* title) {
    display_close();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return fail_with_sdl("cannot start the video system");
    }
    video_started = true;

    const SDL_DisplayMode wanted{SDL_PIXELFORMAT_RGB888, width, height, 0, nullptr};
    SDL_DisplayMode mode{};
    const bool found = SDL_GetClosestDisplayMode(0, &wanted, &mode) != nullptr;
    if (!found || mode.w != width || mode.h != height) {
        const std::string what = "cannot set the display mode " + std::to_string(width) + "x" +
                                 std::to_string(height) + " (the display offers no such mode)";
        // SDL explains only a failed search; a mismatch leaves an older message.
        display_fail(what.c_str(), found ? nullptr : SDL_GetError());
        display_close();
        return 0;
    }

    set_context_attributes();
    window = SDL_CreateWindow(title, 0, 0, width, height,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS |
                                  SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        return fail_with_sdl("cannot open the window");
    }
    if (SDL_SetWindowDisplayMode(window, &mode) != 0) {
        return fail_with_sdl("cannot set the display mode");
    }
    SDL_ShowWindow(window);
    SDL_DisplayMode current{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &current) != 0) {
        return fail_with_sdl("cannot read the display mode");
    }
    if (current.w != width || current.h != height) {
        const std::string what = "cannot set the display mode " + std::to_string(width) + "x" +
                                 std::to_string(height) + " (the display stays at " +
                                 std::to_string(current.w) + "x" + std::to_string(current.h) + ")";
        display_fail(what.c_str(), nullptr);
        display_close();
        return 0;
    }

    context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        return fail_with_sdl("cannot create an OpenGL context");
    }
    if (SDL_GL_MakeCurrent(window, context) != 0) {
        return fail_with_sdl("cannot make the OpenGL context current");
    }
    SDL_ShowCursor(SDL_DISABLE);
    escape_pressed = false;
    close_requested = false;
    start_pacing(current.refresh_rate);
    return 1;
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

void display_swap() {
    if (window == nullptr) {
        return;
    }
    SDL_GL_SwapWindow(window);
    const uint64_t now = platform_monotonic_ns();
    if (!pacing) {
        quick_swaps = (now - last_swap_ns < refresh_ns / 2) ? quick_swaps + 1 : 0;
        last_swap_ns = now;
        if (quick_swaps >= quick_swaps_without_vsync) {
            pacing = true;
            next_frame_ns = now;
        }
        return;
    }
    next_frame_ns += refresh_ns;
    if (next_frame_ns < now) {
        // Slower than the display: start afresh rather than rush to catch up.
        next_frame_ns = now;
        return;
    }
    sleep_until_ns(next_frame_ns);
}
