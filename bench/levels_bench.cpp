// What a playback's track history and per-track levels cost: the same song
// mixed block by block as the offline renderer mixes it (the peer), with the
// tracks kept tick by tick (what every library player does), and with each
// track's share mixed into rows of its own (levels on); then through the
// library's render call with levels off and on. Rounds of paired runs, one
// variant after the other, CPU time of this thread; prints the medians of
// the rounds' ratios to the peer.
//
//   levels_bench [MODULE.xm] [--rounds N] [--seconds S]   (default: data/song.xm)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_voices.h"
#include "output.h"
#include "vornquix/vornquix.h"

namespace {

enum class Kind { plain, history, track_rows };

// CPU seconds to mix `blocks` blocks of the module's playback.
double mix_playback(const Module& module, Kind kind, int blocks) {
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, module, 44100)) std::exit(1);
    if (kind != Kind::plain && !playback_keep_tracks(*playback)) std::exit(1);
    const int32_t length = playback->block_length;
    std::vector<float> rows(static_cast<size_t>(length) * 2);
    std::vector<float> tracks(rows.size() * static_cast<size_t>(module.channel_count));
    std::vector<int16_t> pcm(rows.size());
    const Frames sums{rows.data(), rows.data() + length, 1};
    const double start = cpu_seconds();
    for (int b = 0; b < blocks; b++) {
        mix_clear(rows.data(), length, playback->mixer.vector_path);
        playback_mix_rows(*playback, sums, length, kind == Kind::track_rows ? tracks.data() : nullptr);
        clip_rows_to_pcm16(pcm.data(), sums, length, playback->mixer.vector_path);
    }
    return cpu_seconds() - start;
}

// The same through the library, `frames` frames in calls of 1,024.
double render_library(const vq_module* module, bool levels, int64_t frames) {
    vq_player* player = vq_player_create(module, 44100);
    if (!player) std::exit(1);
    vq_player_set_loop(player, 1);
    vq_player_set_levels(player, levels);
    std::vector<int16_t> pcm(2 * 1024);
    const double start = cpu_seconds();
    for (int64_t done = 0; done < frames; done += 1024) vq_player_render_s16(player, pcm.data(), 1024);
    const double spent = cpu_seconds() - start;
    vq_player_destroy(player);
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    int rounds = 9;
    double seconds = 30;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else path = argv[i];
    }
    if (path.empty()) path = VORNQUIX_SOURCE_DIR "/data/song.xm";
    Module* module = module_load_path(path.c_str(), nullptr);
    vq_module* library_module = vq_module_load_file(path.c_str(), nullptr);
    if (!module || !library_module || rounds < 1 || seconds <= 0) {
        std::fprintf(stderr, "levels_bench: cannot load '%s' (or a bad --rounds or --seconds)\n", path.c_str());
        return 1;
    }
    const int blocks = static_cast<int>(seconds * 50);
    const int64_t frames = static_cast<int64_t>(blocks) * block_length_for(44100);
    std::vector<double> history, track_rows, library_off, library_on, library_ratio;
    for (int r = 0; r < rounds; r++) {
        const double plain = mix_playback(*module, Kind::plain, blocks);
        history.push_back(mix_playback(*module, Kind::history, blocks) / plain);
        track_rows.push_back(mix_playback(*module, Kind::track_rows, blocks) / plain);
        library_off.push_back(render_library(library_module, false, frames) / plain);
        library_on.push_back(render_library(library_module, true, frames) / plain);
        library_ratio.push_back(library_on.back() / library_off.back());
    }
    std::printf("%d channels, %d rounds of %.0f s of audio; CPU time over the plain playback's (medians):\n",
                module->channel_count, rounds, seconds);
    std::printf("  playback keeping its tracks      %.3f\n", median(history));
    std::printf("  playback with each track's rows  %.3f\n", median(track_rows));
    std::printf("  library, levels off              %.3f\n", median(library_off));
    std::printf("  library, levels on               %.3f  (%.3f of levels off)\n", median(library_on),
                median(library_ratio));
    vq_module_free(library_module);
    module_free(module);
    return 0;
}
