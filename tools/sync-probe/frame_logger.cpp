// Preloaded into the presentation by scripts/measure-sync.sh: around every
// buffer swap it notes whether the frame was entirely black and, once the
// swap has returned, the wall-clock time, one line per frame:
// "<nanoseconds since the epoch> <1 black | 0 lit>". The file is named by
// VORNQUIX_FRAME_LOG. The wall clock is the one the sound recorder stamps
// its packets with.
#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using SwapFn = void (*)(SDL_Window*);

std::FILE* open_log() {
    const char* path = std::getenv("VORNQUIX_FRAME_LOG");
    std::FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr;
    // A line at a time: the program may be ended by a signal.
    if (file != nullptr) std::setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

bool back_buffer_is_black(SDL_Window* window, std::vector<uint8_t>& pixels) {
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    if (width <= 0 || height <= 0) return false;
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (size_t i = 0; i < pixels.size(); i += 4) {
        if ((pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
    static const auto real = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    static std::FILE* log = open_log();
    static std::vector<uint8_t> pixels;
    const bool black = log != nullptr && back_buffer_is_black(window, pixels);
    if (real != nullptr) real(window);
    if (log == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(log, "%lld %d\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, black ? 1 : 0);
}
