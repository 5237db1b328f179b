// Frames per second of the resampling mixer with 16, 32 and 64 sounding
// voices: looping samples at different pitches and gains, one block per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "output.h"

namespace {

std::vector<int16_t> wave(6000 + 8);
Sample forward{};
Sample pingpong{};
Mixer mixer;

void set_up_voices(int sounding) {
    mixer_start(mixer, 44100);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) * 0.05) + 3000 * std::sin(static_cast<double>(i) * 0.31));
    forward = Sample{wave.data(), 6000, 1000, 5000, 64, 0, 128, 16, loop_forward, 0, {}};
    pingpong = Sample{wave.data(), 6000, 2000, 3000, 64, 0, 128, 16, loop_pingpong, 0, {}};
    wave[6000] = wave[1000];
    for (int i = 0; i < sounding; i++) {
        Voice& v = mixer.voices[i];
        v.sample = i % 3 == 2 ? &pingpong : &forward;
        v.direction = Direction::forward;
        v.position = static_cast<uint32_t>(1000 + 37 * i);
        // Steps from about 0.3 to 2.4 samples per frame.
        const double step = 0.3 * std::pow(2.0, (i % 24) / 8.0);
        v.speed_int = static_cast<uint32_t>(step);
        v.speed_frac = static_cast<uint32_t>((step - std::floor(step)) * 4294967296.0);
        v.left_volume = v.ramp_target_left = 20 + i;
        v.right_volume = v.ramp_target_right = 80 - i;
        v.ramp_left = v.left_volume * 256;
        v.ramp_right = v.right_volume * 256;
    }
}

void mix_voices_block(benchmark::State& state) {
    const int sounding = static_cast<int>(state.range(0));
    set_up_voices(sounding);
    std::vector<float> buffer(2 * 884 + 4);
    for (auto _ : state) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        mix_voices(mixer, buffer.data(), 884);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 884,
                                                    benchmark::Counter::kIsRate);
    state.counters["voice-frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 884 * sounding,
                                                          benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(mix_voices_block)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_MAIN();
