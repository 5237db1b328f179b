/*
 * Reads CLOCK_MONOTONIC as nanoseconds, derives a 32-bit millisecond tick that wraps every 49.7
 * days, and sleeps to absolute times on that clock.
 */
#include <cerrno>
#include <ctime>

#include "platform.h"

uint64_t platform_monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t platform_tick_count_ms() {
    return static_cast<uint32_t>(platform_monotonic_ns() / 1000000u);
}

void platform_sleep_until_ns(uint64_t deadline) {
    timespec when{};
    when.tv_sec = static_cast<time_t>(deadline / 1000000000u);
    when.tv_nsec = static_cast<long>(deadline % 1000000000u);
    // The deadline is absolute, so a sleep cut short by a signal resumes without drifting.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}
