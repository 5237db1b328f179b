// What the mixer benchmarks share: this thread's CPU clock, a median, and
// the voices they mix (looping samples at steps of 0.3 to 2.4 values a frame,
// at different gains).
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "output.h"

inline double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A looped wave of 6,000 values (and the guard value after it) that the
// samples below read.
struct BenchWave {
    std::vector<int16_t> values = std::vector<int16_t>(6000 + 8);
    Sample forward{};
    Sample pingpong{};
};

inline void bench_wave_start(BenchWave& w) {
    for (size_t i = 0; i < w.values.size(); i++)
        w.values[i] = static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) * 0.05) +
                                           3000 * std::sin(static_cast<double>(i) * 0.31));
    w.values[6000] = w.values[1000];
    w.forward = Sample{w.values.data(), nullptr, 6000, 1000, 5000, 64, 0, 128, 16, loop_forward, 0, {}};
    w.pingpong = Sample{w.values.data(), nullptr, 6000, 2000, 3000, 64, 0, 128, 16, loop_pingpong, 0, {}};
}

// The first `sounding` voices of a started mixer play the wave.
inline void bench_voices_sound(Mixer& mixer, const BenchWave& w, int sounding) {
    for (int i = 0; i < sounding; i++) {
        Voice& v = mixer.voices[i];
        v.sample = i % 3 == 2 ? &w.pingpong : &w.forward;
        v.direction = Direction::forward;
        v.position = static_cast<uint32_t>(1000 + 37 * i);
        const double step = 0.3 * std::pow(2.0, (i % 24) / 8.0);
        v.speed_int = static_cast<uint32_t>(step);
        v.speed_frac = static_cast<uint32_t>((step - std::floor(step)) * 4294967296.0);
        v.left_volume = v.ramp_target_left = 20 + i;
        v.right_volume = v.ramp_target_right = 80 - i;
        v.ramp_left = v.left_volume * 256;
        v.ramp_right = v.right_volume * 256;
    }
}
