// The block server: a playback's whole blocks handed out in any number of
// frames, with the song's ends counted, the position of the last frame and
// the tracks' levels over each call. The playback's row starts give the
// position of every frame and the song's end, to the frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

#include "output.h"

namespace {

constexpr float pcm_to_unit = 1.0f / 32768.0f;

// The position of a row start before any of its frames has played.
void set_row_position(BlockServer& s, int32_t order, int32_t row) {
    const Playback& playback = *s.playback;
    const Player& player = playback.player;
    s.position = {order, s.module->order_table[order & 0xFF], row, player.speed, player.bpm,
                  static_cast<double>(playback.song_frame) / player.rate};
}

SongSpot spot_at(const BlockServer& s, const RowStart& at, int64_t frame) {
    return {at.order, s.module->order_table[at.order & 0xFF], at.row, at.speed, at.bpm,
            static_cast<double>(at.song_frame + (frame - at.frame)) / s.playback->player.rate};
}

void mix_block(BlockServer& s) {
    Playback& playback = *s.playback;
    const int32_t length = playback.block_length;
    float* rows = s.block.data();
    const Frames sums{rows, rows + length, 1};
    mix_clear(rows, length, playback.mixer.vector_path);
    s.block_start = playback.frame;
    s.block_levels = s.levels;
    s.block_tracks = playback_mix_rows(playback, sums, length, s.levels ? s.track_rows.data() : nullptr);
    s.filled = length;
    s.served = 0;
}

// The frame of the block where the song next comes back to a row it played
// (from frame `from` of the block on); -1 when it does not in this block.
int32_t next_end(const BlockServer& s, int32_t from) {
    int64_t frame = 0;
    if (!playback_next_end(*s.playback, s.block_start + from, s.block_start + s.filled, frame)) return -1;
    return static_cast<int32_t>(frame - s.block_start);
}
int32_t next_end(const BlockServer& s) { return next_end(s, s.served); }

// Whether serving goes on through a return to a played row.
bool plays_on(const BlockServer& s) { return s.repeat == repeat_forever || s.returns < s.repeat; }

void begin_levels(BlockServer& s) {
    if (s.levels) std::fill(std::begin(s.level_sums), std::end(s.level_sums), BlockServer::LevelSums{});
}

// Adds frames [first, first + n) of the block to the tracks' levels, at
// the scale of float frames. Four sums a row, that the additions overlap.
void add_levels(BlockServer& s, int32_t first, int32_t n) {
    if (!s.levels || !s.block_levels) return;
    const int32_t length = s.filled;
    for (uint32_t tracks = s.block_tracks; tracks != 0; tracks &= tracks - 1) {
        const int t = std::countr_zero(tracks);
        BlockServer::LevelSums& sums = s.level_sums[t];
        const float* rows[2] = {s.track_rows.data() + 2 * static_cast<ptrdiff_t>(t) * length + first,
                                s.track_rows.data() + (2 * static_cast<ptrdiff_t>(t) + 1) * length + first};
        float* peaks[2] = {&sums.peak_left, &sums.peak_right};
        double* squares[2] = {&sums.squares_left, &sums.squares_right};
        for (int side = 0; side < 2; side++) {
            const float* row = rows[side];
            float peak[4] = {*peaks[side], 0, 0, 0};
            double square[4] = {0, 0, 0, 0};
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                for (int k = 0; k < 4; k++) {
                    const float v = row[i + k] * pcm_to_unit;
                    peak[k] = std::max(peak[k], std::fabs(v));
                    square[k] += static_cast<double>(v) * v;
                }
            }
            for (; i < n; i++) {
                const float v = row[i] * pcm_to_unit;
                peak[0] = std::max(peak[0], std::fabs(v));
                square[0] += static_cast<double>(v) * v;
            }
            *peaks[side] = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
            *squares[side] += (square[0] + square[1]) + (square[2] + square[3]);
        }
    }
}

// The levels of a call that handed out `frames` frames.
void end_levels(BlockServer& s, size_t frames) {
    const bool zero = !s.levels || frames == 0;
    if (zero && s.levels_read_zero) return;
    s.levels_read_zero = zero;
    const int32_t tracks = s.module->channel_count;
    for (int32_t t = 0; t < tracks; t++) {
        const BlockServer::LevelSums& sums = s.level_sums[t];
        TrackLevel& level = s.track_levels[t];
        if (zero) {
            level = TrackLevel{};
            continue;
        }
        const auto n = static_cast<double>(frames);
        level = {sums.peak_left, sums.peak_right, static_cast<float>(std::sqrt(sums.squares_left / n)),
                 static_cast<float>(std::sqrt(sums.squares_right / n))};
    }
}

// Moves the position over the next `n` frames of the block.
void advance(BlockServer& s, int32_t n) {
    const int32_t end = next_end(s);
    if (end >= s.served && end < s.served + n) s.ended = true;
    s.served += n;
    s.served_total += n;
    const int64_t last = s.block_start + s.served - 1;
    RowStart at{};
    if (playback_row_at(*s.playback, last, at)) s.position = spot_at(s, at, last + 1);
}

// The sums of frames [first, first + n) of the block, times the master gain.
Frames gained(BlockServer& s, int32_t first, int32_t n) {
    const int32_t length = s.filled;
    const Frames sums{s.block.data() + first, s.block.data() + length + first, 1};
    Playback& playback = *s.playback;
    if (!playback_gain_applies(playback)) return sums;
    float* left = s.scaled.data();
    float* right = left + length;
    std::copy(sums.left, sums.left + n, left);
    std::copy(sums.right, sums.right + n, right);
    const Frames scaled{left, right, 1};
    playback_apply_gain(playback, scaled, n);
    return scaled;
}

// Hands out up to `count` frames through `put(sums, frames, written)`.
template <typename Put>
size_t serve(BlockServer& s, size_t count, Put&& put) {
    size_t written = 0;
    begin_levels(s);
    while (written < count) {
        if (s.served == s.filled) mix_block(s);
        int32_t end = next_end(s);
        if (end == s.served) {
            s.ended = true;
            if (!plays_on(s)) break;
            s.returns++;
            end = next_end(s, s.served + 1);
        }
        // Up to the next return, where the count is looked at again.
        const int32_t limit = end > s.served ? end : s.filled;
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(limit - s.served), count - written));
        put(gained(s, s.served, n), n, written);
        add_levels(s, s.served, n);
        advance(s, n);
        written += static_cast<size_t>(n);
    }
    end_levels(s, written);
    return written;
}

// Where a seek landed: at the row start, nothing ended. What the playback
// mixed ahead of the frames handed out is forgotten: the clock and the row
// starts go on from the last frame handed out.
void landed(BlockServer& s, int32_t order, int32_t row) {
    if (s.filled > s.served) playback_forget_from(*s.playback, s.served_total);
    s.filled = 0;
    s.served = 0;
    s.ended = false;
    s.returns = 0;
    set_row_position(s, order, row);
}

}  // namespace

int server_start(BlockServer& server, const Module& module, int32_t rate) {
    server.module = &module;
    server.playback = std::make_unique<Playback>();
    if (!playback_start(*server.playback, module, rate) || !playback_keep_tracks(*server.playback)) return 0;
    const auto values = static_cast<size_t>(server.playback->block_length) * 2;
    server.block.assign(values, 0.0f);
    server.scaled.assign(values, 0.0f);
    server.track_rows.assign(values * static_cast<size_t>(module.channel_count), 0.0f);
    set_row_position(server, 0, 0);
    return 1;
}

size_t server_render_s16(BlockServer& server, int16_t* frames, size_t count) {
    const bool vector_path = server.playback->mixer.vector_path;
    return serve(server, count, [&](const Frames& sums, int32_t n, size_t written) {
        clip_rows_to_pcm16(frames + written * 2, sums, n, vector_path);
    });
}

size_t server_render_f32(BlockServer& server, float* frames, size_t count) {
    return serve(server, count, [&](const Frames& sums, int32_t n, size_t written) {
        float* out = frames + written * 2;
        for (int32_t i = 0; i < n; i++) {
            out[2 * i] = sums.left[i] * pcm_to_unit;
            out[2 * i + 1] = sums.right[i] * pcm_to_unit;
        }
    });
}

int server_seek(BlockServer& server, int32_t order, int32_t row) {
    if (!playback_seek(*server.playback, order, row)) return 0;
    landed(server, order, row);
    return 1;
}

int server_seek_seconds(BlockServer& server, double seconds) {
    if (!(seconds >= 0.0) || seconds > static_cast<double>(longest_song_seconds)) return 0;
    Playback& playback = *server.playback;
    // A time given as a row start's (frames over the rate) lands on that
    // row, not on the one before it, whatever the rounding.
    const double exact = seconds * playback.player.rate;
    auto frame = static_cast<int64_t>(std::llround(exact));
    if (static_cast<double>(frame) > exact + 1e-6) frame--;
    if (!playback_seek_frame(playback, frame)) return 0;
    // The player stands just before the row start it landed on.
    const SongRow at = player_next_row(playback.player);
    landed(server, at.order, at.row);
    return 1;
}

bool server_position_at(const BlockServer& server, int64_t frame, SongSpot& at) {
    RowStart start{};
    if (frame < 0 || frame >= server.served_total || !playback_row_at(*server.playback, frame, start) ||
        start.frame > frame)
        return false;
    at = spot_at(server, start, frame);
    return true;
}

TrackState server_track(const BlockServer& server, int32_t track) {
    playback_keep_ticks(*server.playback);
    const Playback& playback = *server.playback;
    TrackState c{};
    c.instrument = -1;
    c.sample = -1;
    c.panning = 128;
    c.struck_frame = -1;
    c.muted = ((playback.mixer.muted_tracks >> track) & 1u) != 0;
    const int64_t frame = server.served_total - 1;
    TrackStrike strike{};
    if (frame >= 0 && playback_track_strike(playback, track, frame, strike)) {
        c.note = strike.note;
        c.instrument = strike.instrument;
        c.sample = strike.sample;
        c.struck_frame = strike.frame;
    }
    TrackTick at{};
    int64_t tick_frame = 0;
    if (frame >= 0 && playback_track_at(playback, track, frame, at, tick_frame)) {
        const bool playing = track_tick_playing(at, tick_frame, frame);
        c.volume = at.volume;
        c.panning = at.panning;
        c.frequency = playing ? (at.speed_int + at.speed_frac / 4294967296.0) * playback.player.rate : 0.0;
        c.sounding = playing && at.volume > 0 && !c.muted;
    }
    c.level = server.track_levels[track];
    return c;
}

void server_set_levels(BlockServer& server, bool on) {
    server.levels = on;
    if (on) playback_keep_ticks(*server.playback);
}

void server_set_repeat(BlockServer& server, int32_t count) { server.repeat = count; }

int64_t server_instrument_struck(const BlockServer& server, int32_t instrument) {
    return playback_instrument_struck(*server.playback, instrument, server.served_total - 1);
}

int64_t server_sample_struck(const BlockServer& server, int32_t instrument, int32_t sample) {
    return playback_sample_struck(*server.playback, instrument, sample, server.served_total - 1);
}
