// Plays a loaded song offline through mix_block, block by block, and checks
// what must hold after every block whatever the module holds: the work of a
// block is bounded (no more ticks than frames), the mixed samples are
// finite, and the song position stays inside the song. Shared by the
// hostile-module tests and the playing fuzz target.
#pragma once

#include <cmath>
#include <string>

#include "output.h"
#include "player.h"

namespace play_checks {

inline int64_t ticks = 0;
inline TickFn driver = nullptr;

// Counts the ticks of a block on their way to the tick driver.
inline void counting_tick(Song& song) {
    ticks++;
    driver(song);
}

inline std::string block_fault(const Song& song, const float* block) {
    if (ticks > block_length) return "more ticks than frames in one block: " + std::to_string(ticks);
    if (song.samples_per_tick < 1) return "a tick of " + std::to_string(song.samples_per_tick) + " frames";
    for (int32_t i = 0; i < 2 * block_length; i++)
        if (!std::isfinite(block[i])) return "mixed value not finite at frame " + std::to_string(i / 2);
    if (song.order < 0 || song.order >= song.song_length)
        return "order " + std::to_string(song.order) + " outside the song";
    const Pattern& pattern = song.patterns[song.order_table[song.order]];
    if (song.row < 0 || (pattern.rows > 0 && song.row >= pattern.rows) || song.row > 255)
        return "row " + std::to_string(song.row) + " outside its pattern";
    return "";
}

}  // namespace play_checks

// Mixes `blocks` blocks of `song` at 44,100 Hz without a device. Returns the
// first broken promise as "block N: ...", or an empty string.
inline std::string play_fault(Song& song, int blocks) {
    if (!sound_set_rate(44100)) return "no output settings";
    if (!song_prepare(&song)) return "song_prepare refused the song";
    play_checks::driver = song.on_tick;
    song.on_tick = play_checks::counting_tick;
    std::string fault;
    for (int b = 0; b < blocks && fault.empty(); b++) {
        play_checks::ticks = 0;
        const int32_t filled = fill_index;
        mix_block();
        fault = play_checks::block_fault(song, mix_buffer + static_cast<size_t>(filled) * block_length * 2);
        if (!fault.empty()) fault = "block " + std::to_string(b) + ": " + fault;
    }
    song_stop(&song);
    song.on_tick = play_checks::driver;
    return fault;
}
