// The clock on Windows: the performance counter, and sleeps at the
// multimedia timer's finest period.
#include <windows.h>
#include <timeapi.h>

#include <mutex>

#include "platform.h"
#include "win32.h"

namespace {

int64_t counter_frequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);  // never fails since Windows XP
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    return frequency;
}

}  // namespace

void win32_use_fine_timer() {
    // Sleep and the waits of the C++ runtime otherwise round up to the
    // default 15.6 ms tick, far too coarse for frame pacing and the mixer.
    // The period is the process's and ends with it.
    static std::once_flag once;
    std::call_once(once, [] { timeBeginPeriod(1); });
}

uint64_t platform_monotonic_ns() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<uint64_t>(now.QuadPart);
    const auto frequency = static_cast<uint64_t>(counter_frequency());
    return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

uint32_t platform_tick_count_ms() {
    return static_cast<uint32_t>(platform_monotonic_ns() / 1000000u);
}

void platform_sleep_until_ns(uint64_t deadline) {
    win32_use_fine_timer();
    for (;;) {
        const uint64_t now = platform_monotonic_ns();
        if (now >= deadline) return;
        // Whole milliseconds, rounded up: a wake a little late, never early.
        const uint64_t ms = (deadline - now + 999999u) / 1000000u;
        Sleep(static_cast<DWORD>(ms > 1000 ? 1000 : ms));
    }
}
