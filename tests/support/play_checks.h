// Plays a loaded module offline through a playback, block by block, and
// checks what must hold after every block whatever the module holds: a tick
// lasts at least a frame (so a block's work is bounded), the mixed samples
// are finite, and the song position stays inside the song. Shared by the
// hostile-module tests and the playing fuzz target.
#pragma once

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "output.h"

namespace play_checks {

inline std::string block_fault(const Playback& playback, const float* block) {
    const Player& player = playback.player;
    const Module& module = *player.module;
    const int32_t block_length = playback.block_length;
    if (player.frames_per_tick < 1) return "a tick of " + std::to_string(player.frames_per_tick) + " frames";
    for (int32_t i = 0; i < 2 * block_length; i++)
        if (!std::isfinite(block[i])) return "mixed value not finite at frame " + std::to_string(i / 2);
    if (player.order < 0 || player.order >= module.song_length)
        return "order " + std::to_string(player.order) + " outside the song";
    const Pattern& pattern = module.patterns[module.order_table[player.order]];
    if (player.row < 0 || (pattern.rows > 0 && player.row >= pattern.rows) || player.row > 255)
        return "row " + std::to_string(player.row) + " outside its pattern";
    return "";
}

// Each track's rows finite, its state at the block's last frame and the
// notes it struck in range.
inline std::string tracks_fault(const Playback& playback, const float* track_rows, uint32_t mixed) {
    const Module& module = *playback.player.module;
    const int32_t length = playback.block_length;
    const int64_t last = playback.frame - 1;
    for (int32_t t = 0; t < playback.history.tracks; t++) {
        const std::string track = "track " + std::to_string(t) + ": ";
        if ((mixed >> t) & 1u) {
            for (int32_t i = 0; i < 2 * length; i++)
                if (!std::isfinite(track_rows[2 * t * length + i])) return track + "its own sums not finite";
        }
        TrackTick at{};
        int64_t tick_frame = 0;
        if (playback_track_at(playback, t, last, at, tick_frame)) {
            if (tick_frame > last) return track + "a tick after the frame asked for";
            if (at.volume < 0 || at.volume > 64 || at.panning < 0 || at.panning > 255)
                return track + "volume " + std::to_string(at.volume) + ", panning " + std::to_string(at.panning);
        }
        TrackStrike strike{};
        if (playback_track_strike(playback, t, last, strike)) {
            if (strike.frame > last || strike.note < 1 || strike.note > 96 || strike.instrument < 0 ||
                strike.instrument >= module.instrument_count || strike.sample < 0 ||
                strike.sample >= max_instrument_samples || !module.instruments[strike.instrument].samples[strike.sample])
                return track + "a strike out of range";
            if (playback_sample_struck(playback, strike.instrument, strike.sample, last) < strike.frame)
                return track + "its sample's last strike before the track's";
        }
    }
    return "";
}

}  // namespace play_checks

// Mixes `blocks` blocks of `module` at 44,100 Hz without a device, every
// other one into rows with each track's share into rows of its own too,
// read with `interpolation`. Returns the first broken promise as
// "block N: ...", or an empty string.
inline std::string play_fault(const Module& module, int blocks,
                              Interpolation interpolation = Interpolation::linear) {
    auto owned = std::make_unique<Playback>();
    Playback& playback = *owned;
    if (!playback_start(playback, module, 44100) || !playback_keep_tracks(playback))
        return "playback_start refused the module";
    mixer_set_interpolation(playback.mixer, interpolation);
    playback_keep_ticks(playback);
    const auto values = static_cast<size_t>(playback.block_length) * 2;
    std::vector<float> block(values);
    std::vector<float> track_rows(values * static_cast<size_t>(module.channel_count));
    const Frames sums{block.data(), block.data() + playback.block_length, 1};
    std::string fault;
    for (int b = 0; b < blocks && fault.empty(); b++) {
        std::fill(block.begin(), block.end(), 0.0f);
        uint32_t mixed = 0;
        if (b % 2 == 0)
            playback_mix(playback, block.data(), playback.block_length);
        else
            mixed = playback_mix_rows(playback, sums, playback.block_length, track_rows.data());
        fault = play_checks::block_fault(playback, block.data());
        if (fault.empty()) fault = play_checks::tracks_fault(playback, track_rows.data(), mixed);
        if (!fault.empty()) fault = "block " + std::to_string(b) + ": " + fault;
    }
    return fault;
}
