// Frames per second of the resampling mixer with 16, 32 and 64 sounding
// voices: looping samples at different pitches and gains, one block per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_voices.h"
#include "output.h"

namespace {

BenchWave wave;
Mixer mixer;

void set_up_voices(int sounding) {
    mixer_start(mixer, 44100);
    bench_wave_start(wave);
    bench_voices_sound(mixer, wave, sounding);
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
