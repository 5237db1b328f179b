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

}  // namespace play_checks

// Mixes `blocks` blocks of `module` at 44,100 Hz without a device. Returns
// the first broken promise as "block N: ...", or an empty string.
inline std::string play_fault(const Module& module, int blocks) {
    auto owned = std::make_unique<Playback>();
    Playback& playback = *owned;
    if (!playback_start(playback, module, 44100)) return "playback_start refused the module";
    std::vector<float> block(static_cast<size_t>(playback.block_length) * 2);
    std::string fault;
    for (int b = 0; b < blocks && fault.empty(); b++) {
        std::fill(block.begin(), block.end(), 0.0f);
        playback_mix(playback, block.data(), playback.block_length);
        fault = play_checks::block_fault(playback, block.data());
        if (!fault.empty()) fault = "block " + std::to_string(b) + ": " + fault;
    }
    return fault;
}
