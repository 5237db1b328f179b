// The page's sound over the library: a vq_player renders each block on
// demand, as vornquix-render does, and knows where its rows began; while the
// tracker view is open each block's track levels are kept, so that the bars
// show the block being heard and not the one just mixed a second ahead.
#include "web_sound.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "output.h"

namespace {

// Caps the tracks whose levels are kept: keep_levels measures at most this many, and
// web_sound_channel_peak answers 0 for any channel at or above it.
constexpr int32_t most_tracks = 32;
// Blocks of levels kept: some five seconds, more than the page hands over
// ahead of what is heard.
constexpr size_t kept_blocks = 256;

// One rendered block's span on the player's clock, frames first to first + frames - 1, with each
// track's peak in it; first of -1 marks an empty slot, which the peak lookup skips.
struct BlockLevels {
    int64_t first = -1;  // the block's first frame; -1 none
    int32_t frames = 0;
    std::array<float, most_tracks> peak{};
};

// The loop and levels settings live beside the player so that a player made later by
// web_sound_play starts with them; history is a ring, filled at next_block.
struct WebSound {
    vq_module* module = nullptr;
    vq_player* player = nullptr;
    bool loop = false;
    bool levels = false;
    std::array<BlockLevels, kept_blocks> history{};
    size_t next_block = 0;  // where the next block's levels go
};

WebSound& sound() {
    static WebSound the_sound;  // the page has one
    return the_sound;
}

// Every slot goes back to first -1, so spans from an earlier clock or song can never match a frame
// asked for later.
void forget_levels(WebSound& s) {
    s.history.fill(BlockLevels{});
    s.next_block = 0;
}

// Writes over the oldest slot: with 256 slots, the 257th block kept replaces the first. A track
// whose channel cannot be read gets 0.
void keep_levels(WebSound& s, int64_t first, int32_t frames) {
    BlockLevels& block = s.history[s.next_block];
    s.next_block = (s.next_block + 1) % kept_blocks;
    block.first = first;
    block.frames = frames;
    const int32_t tracks = std::min(vq_module_channels(s.module), most_tracks);
    for (int32_t t = 0; t < tracks; t++) {
        vq_channel c{};
        block.peak[static_cast<size_t>(t)] =
            vq_player_channel(s.player, t, &c) == VQ_OK ? std::max(c.peak_left, c.peak_right) : 0.0f;
    }
}

}  // namespace

// Null bytes load the embedded song. Without a report the load counts as out of memory and any
// module is freed; otherwise the report's error, repairs and warnings are copied before it is
// freed, and the module returned may still be null.
vq_module* web_sound_load(const uint8_t* bytes, size_t size, LoadReport& load) {
    load = LoadReport{};
    vq_report* report = nullptr;
    vq_module* module = bytes ? vq_module_load_memory(bytes, size, &report)
                              : vq_module_load_memory(song_data, static_cast<size_t>(song_data_size), &report);
    if (!report) {
        load.error = "out of memory";
        vq_module_free(module);
        return nullptr;
    }
    load.error = vq_report_error(report);
    for (int i = 0; i < vq_report_repair_count(report); i++) load.repairs.emplace_back(vq_report_repair(report, i));
    for (int i = 0; i < vq_report_warning_count(report); i++) load.warnings.emplace_back(vq_report_warning(report, i));
    load.nothing_to_play = vq_report_nothing_to_play(report) == 1;
    if (module) load.module_name = vq_module_name(module);
    vq_report_free(report);
    return module;
}

// The new player is made before the old one is destroyed, so a failure leaves the old song
// playing. The levels are forgotten because their frame numbers belong to the old player's clock.
int web_sound_play(vq_module* module) {
    if (!module) return 0;
    vq_player* player = vq_player_create(module, web_sound_rate);
    if (!player) {
        vq_module_free(module);
        return 0;
    }
    WebSound& s = sound();
    vq_player_set_loop(player, s.loop ? 1 : 0);
    vq_player_set_levels(player, s.levels ? 1 : 0);
    vq_player_destroy(s.player);
    vq_module_free(s.module);
    s.player = player;
    s.module = module;
    forget_levels(s);
    return 1;
}

int32_t web_sound_block_frames() { return block_length_for(web_sound_rate); }

// Each block's first frame is read before it is mixed, so its levels are filed under the frames it
// covers. A short or empty block ends the loop: asked for three blocks, with the song ending 100
// frames into the second, it returns one block's length plus 100.
int32_t web_sound_render(int16_t* frames, int32_t blocks) {
    WebSound& s = sound();
    if (!s.player || !frames || blocks < 1) return 0;
    const int32_t block_length = web_sound_block_frames();
    int32_t written = 0;
    for (int32_t b = 0; b < blocks; b++) {
        const int64_t first = vq_player_frames(s.player);
        const long n = vq_player_render_s16(s.player, frames + static_cast<size_t>(written) * 2,
                                            static_cast<size_t>(block_length));
        if (n <= 0) break;
        if (s.levels) keep_levels(s, first, static_cast<int32_t>(n));
        written += static_cast<int32_t>(n);
        if (n < block_length) break;
    }
    return written;
}

int64_t web_sound_frames() {
    const WebSound& s = sound();
    return s.player ? vq_player_frames(s.player) : 0;
}

// A negative frame, or one the player cannot place, gets the player's current position.
WebSongPosition web_sound_position(int64_t frame) {
    const WebSound& s = sound();
    if (!s.player) return {0, 0, 0.0};
    vq_position at{};
    if (frame < 0 || vq_player_position_at(s.player, frame, &at) != VQ_OK) vq_player_position(s.player, &at);
    return {at.order, at.row, at.seconds};
}

// Frames over the rate: 441000 frames give 10.0 seconds. No module or a negative count gives -1.
double web_sound_duration() {
    const WebSound& s = sound();
    const int64_t frames = s.module ? vq_module_duration_frames(s.module, web_sound_rate) : -1;
    return frames < 0 ? -1.0 : static_cast<double>(frames) / web_sound_rate;
}

int web_sound_seek(double seconds) {
    WebSound& s = sound();
    return s.player && vq_player_seek_time(s.player, seconds) == VQ_OK ? 1 : 0;
}

void web_sound_set_loop(bool on) {
    WebSound& s = sound();
    s.loop = on;
    if (s.player) vq_player_set_loop(s.player, on ? 1 : 0);
}

void web_sound_set_levels(bool on) {
    WebSound& s = sound();
    // An unchanged setting returns early and keeps the history; a change clears it.
    if (on == s.levels) return;
    s.levels = on;
    forget_levels(s);
    if (s.player) vq_player_set_levels(s.player, on ? 1 : 0);
}

double web_sound_channel_peak(int64_t frame, int32_t channel) {
    const WebSound& s = sound();
    if (channel < 0 || channel >= most_tracks) return 0.0;
    // Scans all 256 slots; the first whose span holds the frame answers.
    for (const BlockLevels& block : s.history) {
        if (block.first >= 0 && frame >= block.first && frame < block.first + block.frames) {
            return block.peak[static_cast<size_t>(channel)];
        }
    }
    return 0.0;
}

const vq_module* web_sound_module() { return sound().module; }
