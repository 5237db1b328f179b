// The window on Windows: a borderless full-screen window after a change to
// the 640x480 mode (or, where the display has no such mode, a borderless
// window over the whole desktop), an ordinary window on request, a WGL
// context for OpenGL 1.1, Escape and the close button, paced buffer swaps.
#include <windows.h>
#include <GL/gl.h>

#include <cstdio>
#include <string>

#include "display_error.h"
#include "frame_pacing.h"
#include "platform.h"
#include "win32.h"

namespace {

constexpr wchar_t window_class[] = L"vornquix";

struct Display {
    HINSTANCE instance = nullptr;
    bool class_registered = false;
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
    bool mode_changed = false;     // the display is in our mode until closed
    DEVMODEW mode{};               // that mode
    bool mode_lent = false;        // given back to the desktop while another program is in front
    bool cursor_hidden = false;
    bool escape_pressed = false;   // a key-down since the previous poll
    bool close_requested = false;  // stays set once the window was asked to close
    FramePacing pacing;            // for drivers without vertical sync
};

Display display;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        // The frame loop ends the show and closes the window itself.
        display.close_requested = true;
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (wparam == VK_ESCAPE) display.escape_pressed = true;
        break;
    case WM_SETCURSOR:
        if (display.cursor_hidden && LOWORD(lparam) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_ERASEBKGND:
        return 1;  // OpenGL draws every pixel
    case WM_ACTIVATEAPP:
        // Switched away from (Alt+Tab), the show gives the desktop its own
        // mode back and steps aside; switched back to, it takes ours again.
        if (display.mode_changed && wparam == FALSE && !display.mode_lent) {
            ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
            ShowWindow(window, SW_MINIMIZE);
            display.mode_lent = true;
        } else if (display.mode_changed && wparam != FALSE && display.mode_lent) {
            ChangeDisplaySettingsExW(nullptr, &display.mode, nullptr, CDS_FULLSCREEN, nullptr);
            ShowWindow(window, SW_RESTORE);
            display.mode_lent = false;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int fail_with_error(const char* what, DWORD code) {
    display_fail(what, win32_error_text(code).c_str());
    display_close();
    return 0;
}

std::wstring wide(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) return L"";
    std::wstring converted(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, converted.data(), length);
    converted.resize(static_cast<size_t>(length - 1));
    return converted;
}

HWND create_window(const char* title, DWORD style, DWORD ex_style, int x, int y, int w, int h) {
    return CreateWindowExW(ex_style, window_class, wide(title).c_str(), style, x, y, w, h, nullptr, nullptr,
                           display.instance, nullptr);
}

// The real mode: the display switched to width x height and a borderless
// window over it. False, with the mode given back, where the display offers
// no such mode or does not take it.
bool open_in_mode(int32_t width, int32_t height, const char* title) {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    DEVMODEW best{};
    bool found = false;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode) != 0; i++) {
        if (static_cast<int32_t>(mode.dmPelsWidth) != width || static_cast<int32_t>(mode.dmPelsHeight) != height) {
            continue;
        }
        // The deepest colour, then the highest refresh rate.
        if (!found || mode.dmBitsPerPel > best.dmBitsPerPel ||
            (mode.dmBitsPerPel == best.dmBitsPerPel && mode.dmDisplayFrequency > best.dmDisplayFrequency)) {
            best = mode;
            found = true;
        }
    }
    if (!found) return false;
    best.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    if (ChangeDisplaySettingsExW(nullptr, &best, nullptr, CDS_FULLSCREEN, nullptr) != DISP_CHANGE_SUCCESSFUL) {
        return false;
    }
    display.mode_changed = true;
    display.mode = best;
    DEVMODEW current{};
    current.dmSize = sizeof current;
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current) == 0 ||
        static_cast<int32_t>(current.dmPelsWidth) != width || static_cast<int32_t>(current.dmPelsHeight) != height) {
        ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
        display.mode_changed = false;
        return false;
    }
    display.window = create_window(title, WS_POPUP, WS_EX_APPWINDOW, 0, 0, width, height);
    if (display.window == nullptr) {
        ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
        display.mode_changed = false;
        return false;
    }
    return true;
}

// A borderless window over the whole primary display, in its own mode.
bool open_over_desktop(const char* title) {
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    display.window = create_window(title, WS_POPUP, WS_EX_APPWINDOW, 0, 0, w, h);
    return display.window != nullptr;
}

// An ordinary resizable window whose inside has the picture's shape: the
// picture's own size where the desktop has room for it, else three
// quarters of the working area's height.
bool open_windowed(int32_t width, int32_t height, const char* title) {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int32_t room_w = area.right - area.left;
    const int32_t room_h = area.bottom - area.top;
    int32_t w = width;
    int32_t h = height;
    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame{0, 0, w, h};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    if (room_w > 0 && room_h > 0 && (frame.right - frame.left > room_w || frame.bottom - frame.top > room_h)) {
        h = room_h * 3 / 4;
        w = h * width / height;
        frame = RECT{0, 0, w, h};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
    }
    const int32_t outer_w = frame.right - frame.left;
    const int32_t outer_h = frame.bottom - frame.top;
    display.window = create_window(title, style, 0, area.left + (room_w - outer_w) / 2,
                                   area.top + (room_h - outer_h) / 2, outer_w, outer_h);
    return display.window != nullptr;
}

// A double-buffered RGBA pixel format with a 16-bit depth buffer, and an
// OpenGL context on it, current on this thread.
int make_context() {
    display.dc = GetDC(display.window);
    if (display.dc == nullptr) return fail_with_error("cannot reach the window's device context", GetLastError());
    PIXELFORMATDESCRIPTOR wanted{};
    wanted.nSize = sizeof wanted;
    wanted.nVersion = 1;
    wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    wanted.iPixelType = PFD_TYPE_RGBA;
    wanted.cColorBits = 24;
    wanted.cDepthBits = 16;
    wanted.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(display.dc, &wanted);
    if (format == 0) return fail_with_error("no OpenGL pixel format for the window", GetLastError());
    if (SetPixelFormat(display.dc, format, &wanted) == 0) {
        return fail_with_error("cannot set the window's OpenGL pixel format", GetLastError());
    }
    display.context = wglCreateContext(display.dc);
    if (display.context == nullptr) return fail_with_error("cannot create an OpenGL context", GetLastError());
    if (wglMakeCurrent(display.dc, display.context) == 0) {
        return fail_with_error("cannot make the OpenGL context current", GetLastError());
    }
    return 1;
}

void start_pacing() {
    DEVMODEW current{};
    current.dmSize = sizeof current;
    int rate = 60;
    // 0 and 1 stand for the hardware's default rate.
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current) != 0 && current.dmDisplayFrequency > 1) {
        rate = static_cast<int>(current.dmDisplayFrequency);
    }
    // Vertical sync where the driver offers the extension; some drivers
    // accept it and still do not wait, which the swaps show.
    using SwapInterval = BOOL(WINAPI*)(int);
    const auto swap_interval = reinterpret_cast<SwapInterval>(
        reinterpret_cast<void*>(wglGetProcAddress("wglSwapIntervalEXT")));
    const bool vsync = swap_interval != nullptr && swap_interval(1) != 0;
    pacing_start(display.pacing, rate, vsync, platform_monotonic_ns());
}

}  // namespace

std::string win32_error_text(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string converted;
    if (length > 0 && text != nullptr) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        converted.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), converted.data(), bytes,
                                           nullptr, nullptr);
    }
    if (text != nullptr) LocalFree(text);
    // The system's sentences end in a full stop and a line break.
    while (!converted.empty() && (converted.back() == '\n' || converted.back() == '\r' || converted.back() == '.' ||
                                  converted.back() == ' ')) {
        converted.pop_back();
    }
    if (converted.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error %lu", code);
        converted = number;
    }
    return converted;
}

int display_open(int32_t width, int32_t height, const char* title, int windowed, DisplayInfo* info) {
    display_close();
    // Sizes in real pixels: a scaled desktop would otherwise stretch a
    // smaller picture.
    SetProcessDPIAware();
    win32_use_fine_timer();
    display.instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_procedure;
    wc.hInstance = display.instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    wc.lpszClassName = window_class;
    if (RegisterClassExW(&wc) == 0) return fail_with_error("cannot register the window class", GetLastError());
    display.class_registered = true;

    bool in_mode = false;
    if (windowed != 0) {
        if (!open_windowed(width, height, title)) return fail_with_error("cannot open the window", GetLastError());
    } else {
        in_mode = open_in_mode(width, height, title);
        if (!in_mode && !open_over_desktop(title)) return fail_with_error("cannot open the window", GetLastError());
    }
    if (make_context() == 0) return 0;
    display.cursor_hidden = windowed == 0;
    ShowWindow(display.window, SW_SHOW);
    SetForegroundWindow(display.window);
    SetFocus(display.window);
    display.escape_pressed = false;
    display.close_requested = false;
    start_pacing();
    if (info != nullptr) {
        info->mode_switched = in_mode ? 1 : 0;
        display_drawable_size(&info->width, &info->height);
    }
    return 1;
}

void display_drawable_size(int32_t* width, int32_t* height) {
    RECT inside{};
    if (display.window == nullptr || GetClientRect(display.window, &inside) == 0) inside = RECT{};
    *width = inside.right - inside.left;
    *height = inside.bottom - inside.top;
}

void display_close() {
    if (display.context != nullptr) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(display.context);
    }
    if (display.dc != nullptr) ReleaseDC(display.window, display.dc);
    if (display.window != nullptr) DestroyWindow(display.window);
    // The desktop gets its own mode back.
    if (display.mode_changed && !display.mode_lent) ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
    if (display.class_registered) UnregisterClassW(window_class, display.instance);
    display = Display{};
}

int display_escape_requested() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (message.message == WM_QUIT) display.close_requested = true;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // A key held down when the show started counts as well; only while the
    // window has the keyboard.
    const bool down = display.window != nullptr && GetForegroundWindow() == display.window &&
                      (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
    const bool requested = down || display.escape_pressed || display.close_requested;
    display.escape_pressed = false;
    return requested ? 1 : 0;
}

void display_finish() {
    if (display.window != nullptr) glFinish();
}

uint64_t display_swap() {
    if (display.window == nullptr) return platform_monotonic_ns();
    glFinish();
    SwapBuffers(display.dc);
    const uint64_t now = platform_monotonic_ns();
    const uint64_t wake = pacing_after_swap(display.pacing, now);
    if (wake != 0) platform_sleep_until_ns(wake);
    return now;
}
