// What the cubic and sinc interpolations cost against the linear one: the
// same song mixed block by block with each (and the linear one frame by
// frame too, as the better two go), then the mixer alone with 32 voices
// sounding looped samples at steps of 0.3 to 2.4. Rounds of paired runs,
// one mode after the other, CPU time of this thread; prints the medians of
// the rounds' ratios to the linear mixer.
//
//   interpolation_bench [MODULE.xm] [--rounds N] [--seconds S]   (default: data/song.xm)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_voices.h"
#include "output.h"

namespace {

struct Variant {
    const char* name;
    Interpolation mode;
    bool vector_path;  // the linear mixer's eight-frame path where the processor has it
};

// CPU seconds to mix `blocks` blocks of the module's playback.
double mix_playback(const Module& module, const Variant& variant, int blocks) {
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, module, 44100)) std::exit(1);
    mixer_set_interpolation(playback->mixer, variant.mode);
    playback->mixer.vector_path = playback->mixer.vector_path && variant.vector_path;
    playback->mixer.wide_path = playback->mixer.wide_path && variant.vector_path;
    const int32_t length = playback->block_length;
    std::vector<float> rows(static_cast<size_t>(length) * 2);
    std::vector<int16_t> pcm(rows.size());
    const Frames sums{rows.data(), rows.data() + length, 1};
    const double start = cpu_seconds();
    for (int b = 0; b < blocks; b++) {
        mix_clear(rows.data(), length, playback->mixer.vector_path);
        playback_mix_rows(*playback, sums, length);
        clip_rows_to_pcm16(pcm.data(), sums, length, playback->mixer.vector_path);
    }
    return cpu_seconds() - start;
}

// CPU seconds to mix `blocks` blocks of 32 sounding voices.
double mix_voices_only(const Variant& variant, int blocks) {
    BenchWave wave;
    bench_wave_start(wave);
    auto mixer = std::make_unique<Mixer>();
    mixer_start(*mixer, 44100);
    mixer_set_interpolation(*mixer, variant.mode);
    mixer->vector_path = mixer->vector_path && variant.vector_path;
    mixer->wide_path = mixer->wide_path && variant.vector_path;
    bench_voices_sound(*mixer, wave, 32);
    std::vector<float> buffer(2 * 884);
    const double start = cpu_seconds();
    for (int b = 0; b < blocks; b++) {
        mix_clear(buffer.data(), 884, mixer->vector_path);
        mix_voices(*mixer, buffer.data(), 884);
    }
    return cpu_seconds() - start;
}

// Times each variant `rounds` times, paired, and prints the medians.
void compare(const char* title, const Variant* variants, size_t count, int rounds,
             const std::function<double(const Variant&)>& run) {
    std::vector<std::vector<double>> times(count), ratios(count);
    run(variants[count - 1]);  // warm up (and build the sinc's table)
    for (int r = 0; r < rounds; r++) {
        std::vector<double> t(count);
        for (size_t v = 0; v < count; v++) t[v] = run(variants[v]);
        for (size_t v = 0; v < count; v++) {
            times[v].push_back(t[v]);
            ratios[v].push_back(t[v] / t[0]);
        }
    }
    std::printf("%s, %d rounds (CPU time, medians)\n", title, rounds);
    for (size_t v = 0; v < count; v++)
        std::printf("  %-24s %8.2f ms   x%.2f the linear mixer\n", variants[v].name, median(times[v]) * 1e3,
                    median(ratios[v]));
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(VORNQUIX_SOURCE_DIR) + "/data/song.xm";
    int rounds = 9;
    double seconds = 20;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else {
            path = argv[i];
        }
    }
    LoadReport report;
    Module* module = module_load_path(path.c_str(), &report);
    if (!module) {
        std::fprintf(stderr, "interpolation_bench: cannot load %s: %s\n", path.c_str(), report.error.c_str());
        return 1;
    }
    const int blocks = static_cast<int>(seconds * 50);
    const Variant variants[] = {
        {"linear", Interpolation::linear, true},
        {"linear, frame by frame", Interpolation::linear, false},
        {"cubic", Interpolation::cubic, true},
        {"sinc", Interpolation::sinc, true},
    };
    const std::string title = path + ", " + std::to_string(static_cast<int>(seconds)) + " s of song";
    compare(title.c_str(), variants, std::size(variants), rounds,
            [&](const Variant& v) { return mix_playback(*module, v, blocks); });
    compare("32 sounding voices, 10 s", variants, std::size(variants), rounds,
            [&](const Variant& v) { return mix_voices_only(v, 500); });
    module_free(module);
    return 0;
}
