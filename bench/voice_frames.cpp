// voice_frames MODULE SECONDS: plays a module for SECONDS at 44,100 Hz, block
// by block and tick by tick as the renderer mixes it, and prints the frames
// the mixer resampled for voices that add something (summed over the voices)
// and the frames of audio:
//
//   VOICE_FRAMES AUDIO_FRAMES
//
// bench/compare-peers divides the instructions a second of audio costs by the
// sounding voice-frames of that second: what one voice-frame costs with all
// the rest (ticks, ghosts, ramps, rows, clipping) laid on it, against the
// bare inner loop.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: voice_frames MODULE SECONDS\n");
        return 2;
    }
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(argv[2], &end);
    if (errno != 0 || end == argv[2] || *end != '\0' || !(seconds > 0.0 && seconds <= 3600.0)) {
        std::fprintf(stderr, "voice_frames: SECONDS must be a number above 0 and at most 3600, not '%s'\n", argv[2]);
        return 2;
    }
    LoadReport report;
    Module* module = module_load_path(argv[1], &report);
    if (!module) {
        std::fprintf(stderr, "voice_frames: %s: %s\n", argv[1], report.error.c_str());
        return 1;
    }
    constexpr int32_t rate = 44100;
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, *module, rate)) {
        std::fprintf(stderr, "voice_frames: the playback does not start\n");
        module_free(module);
        return 1;
    }
    MixCounters counters;
    playback->mixer.counters = &counters;
    const auto wanted = static_cast<int64_t>(std::llround(seconds * rate));
    std::vector<int16_t> pcm(static_cast<size_t>(playback->block_length) * 2);
    int64_t frames = 0;
    while (frames < wanted) {
        playback_render_block(*playback, pcm.data());
        frames += playback->block_length;
    }
    std::printf("%lld %lld\n", static_cast<long long>(counters.voice_frames), static_cast<long long>(frames));
    playback.reset();
    module_free(module);
    return 0;
}
