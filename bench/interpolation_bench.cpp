// What the cubic and sinc interpolations cost against the linear one: the
// same song mixed block by block with each (and the linear one frame by
// frame too, as the better two go). Rounds of paired runs, one mode after
// the other, CPU time of this thread; prints the medians of the rounds'
// ratios to the linear mixer.
//
//   interpolation_bench [MODULE.xm] [--rounds N] [--seconds S]   (default: data/song.xm)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "output.h"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
    constexpr size_t count = std::size(variants);
    std::vector<double> times[count];
    std::vector<double> ratios[count];
    mix_playback(*module, variants[3], 50);  // warm up (and build the sinc's table)
    for (int r = 0; r < rounds; r++) {
        double t[count];
        for (size_t v = 0; v < count; v++) t[v] = mix_playback(*module, variants[v], blocks);
        for (size_t v = 0; v < count; v++) {
            times[v].push_back(t[v]);
            ratios[v].push_back(t[v] / t[0]);
        }
    }
    std::printf("%s, %g s of song, %d rounds (CPU time, medians)\n", path.c_str(), seconds, rounds);
    for (size_t v = 0; v < count; v++)
        std::printf("  %-24s %8.2f ms   x%.2f the linear mixer\n", variants[v].name, median(times[v]) * 1e3,
                    median(ratios[v]));
    module_free(module);
    return 0;
}
