// Frame rate of each scene on Mesa's software renderer, offscreen. With
// --screenshots=DIR it writes one picture of each scene there instead.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "visuals.h"

namespace {

struct SceneShot {
    const char* name;
    uint32_t order;
    uint32_t row;
    uint32_t tick_ms;
};

// One position of the song for each scene, at an angle that shows its shape.
constexpr SceneShot scenes[] = {
    {"text_band", 0, 0, 0},
    {"sphere", 2, 0, 1700},
    {"helix", 4, 0, 5890},
    {"lattice", 8, 0, 2400},
};

// The pictures' state of the benchmark's one context.
Visuals& bench_visuals() {
    static Visuals visuals;
    return visuals;
}

bool context_open() {
    static int opened = -1;
    if (opened < 0) {
        // Always the software renderer, so the figures compare across machines.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        opened = offscreen_open(screen_width, screen_height);
        if (opened == 1) {
            view_state_init();
            credits_texture_build(bench_visuals(), credits_picture, credits_picture_width, credits_picture_height);
        } else {
            std::fprintf(stderr, "visuals_bench: %s\n", display_error());
        }
    }
    return opened == 1;
}

void draw_scene(const SceneShot& scene) {
    director_frame_at(bench_visuals(), scene.order, scene.row, scene.tick_ms);
    glFinish();
}

void scene_frames(benchmark::State& state, const SceneShot& scene) {
    if (!context_open()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    visuals_reset(bench_visuals());
    for (auto _ : state) {
        draw_scene(scene);
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

int write_screenshots(const std::string& directory) {
    if (!context_open()) {
        return 1;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(screen_width * screen_height * 3));
    for (const SceneShot& scene : scenes) {
        visuals_reset(bench_visuals());
        draw_scene(scene);
        offscreen_read_rgb(rgb.data());
        const std::string path = directory + "/" + scene.name + ".ppm";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::fprintf(file, "P6\n%d %d\n255\n", screen_width, screen_height);
        const bool written = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "visuals_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* option = "--screenshots=";
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], option, std::strlen(option)) == 0) {
            return write_screenshots(argv[i] + std::strlen(option));
        }
    }
    for (const SceneShot& scene : scenes) {
        // A fixed number of frames per run; the median of the runs is reported.
        benchmark::RegisterBenchmark(scene.name, scene_frames, scene)
            ->Iterations(60)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
