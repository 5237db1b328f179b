// The frame logger of frame_logger.cpp for programs that swap through GLX
// themselves rather than through SDL: the Windows build under Wine, whose
// X11 driver looks glXSwapBuffers up in libGL with dlsym or through
// glXGetProcAddressARB. This library is preloaded and answers both lookups
// with a swap of its own, which writes
// the same lines: "<nanoseconds since the epoch> <1 black | 0 lit>" to the
// file named by VORNQUIX_FRAME_LOG.
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using DlsymFn = void* (*)(void*, const char*);
using SwapFn = void (*)(void*, unsigned long);
using GetProcFn = void* (*)(const unsigned char*);

SwapFn real_swap = nullptr;
GetProcFn real_get_proc = nullptr;

DlsymFn real_dlsym() {
    // dlsym itself is versioned; the newer version first.
    static DlsymFn real = [] {
        auto found = reinterpret_cast<DlsymFn>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
        if (found == nullptr) found = reinterpret_cast<DlsymFn>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
        return found;
    }();
    return real;
}

std::FILE* open_log() {
    const char* path = std::getenv("VORNQUIX_FRAME_LOG");
    std::FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr;
    // A line at a time: the program may be ended by a signal.
    if (file != nullptr) std::setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

// The picture's area is the viewport: at 640x480 the whole window.
bool back_buffer_is_black(std::vector<uint8_t>& pixels) {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0) return false;
    pixels.resize(static_cast<size_t>(viewport[2]) * static_cast<size_t>(viewport[3]) * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (size_t i = 0; i < pixels.size(); i += 4) {
        if ((pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0) return false;
    }
    return true;
}

void logged_swap(void* display, unsigned long drawable) {
    static std::FILE* log = open_log();
    static std::vector<uint8_t> pixels;
    const bool black = log != nullptr && back_buffer_is_black(pixels);
    if (real_swap != nullptr) real_swap(display, drawable);
    if (log == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(log, "%lld %d\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, black ? 1 : 0);
}

void* logged_get_proc(const unsigned char* name) {
    if (real_get_proc == nullptr) return nullptr;
    void* found = real_get_proc(name);
    if (found == nullptr || std::strcmp(reinterpret_cast<const char*>(name), "glXSwapBuffers") != 0) return found;
    real_swap = reinterpret_cast<SwapFn>(found);
    return reinterpret_cast<void*>(logged_swap);
}

}  // namespace

extern "C" void* dlsym(void* handle, const char* name) {
    const DlsymFn real = real_dlsym();
    if (real == nullptr) return nullptr;
    if (std::strcmp(name, "glXSwapBuffers") == 0) {
        real_swap = reinterpret_cast<SwapFn>(real(handle, name));
        return real_swap != nullptr ? reinterpret_cast<void*>(logged_swap) : nullptr;
    }
    if (std::strcmp(name, "glXGetProcAddressARB") == 0 || std::strcmp(name, "glXGetProcAddress") == 0) {
        real_get_proc = reinterpret_cast<GetProcFn>(real(handle, name));
        return real_get_proc != nullptr ? reinterpret_cast<void*>(logged_get_proc) : nullptr;
    }
    return real(handle, name);
}
