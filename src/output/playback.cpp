// A playback: the player's ticks and the mixing of its voices, the row
// starts to the frame, the song time and the master gain. Every surface
// (renderer, capture, library, page, output stream) plays through here.
#include "output.h"

int32_t block_length_for(int32_t rate) {
    if (rate < 1) return 0;
    return ((rate / 50) + 3) & ~3;
}

namespace {

// A row start packed into the ring's three words: the frame; order, row,
// the end mark and the song time; speed and bpm.
constexpr int words_per_row = RowStartRing::words_per_row;
constexpr uint64_t song_frame_mask = (uint64_t{1} << 47) - 1;

void note_row_start(Playback& playback, int64_t frame, bool song_end) {
    const Player& player = playback.player;
    RowStartRing& ring = playback.row_starts;
    const int64_t n = ring.written.load(std::memory_order_relaxed);
    const auto slot = static_cast<size_t>(n % RowStartRing::length) * words_per_row;
    const auto byte = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint8_t>(v)); };
    const uint64_t song = playback.song_frame < 0 ? 0 : static_cast<uint64_t>(playback.song_frame) & song_frame_mask;
    ring.words[slot].store(static_cast<uint64_t>(frame), std::memory_order_relaxed);
    ring.words[slot + 1].store(byte(player.order) | byte(player.row) << 8 | uint64_t{song_end} << 16 | song << 17,
                               std::memory_order_relaxed);
    ring.words[slot + 2].store(static_cast<uint32_t>(player.speed) | uint64_t{static_cast<uint32_t>(player.bpm)} << 32,
                               std::memory_order_relaxed);
    ring.written.store(n + 1, std::memory_order_release);
}

// Entry `index` of the ring, if the writer has not come round over it
// while it was read.
bool read_row(const RowStartRing& ring, int64_t index, RowStart& at) {
    const auto slot = static_cast<size_t>(index % RowStartRing::length) * words_per_row;
    const uint64_t frame = ring.words[slot].load(std::memory_order_acquire);
    const uint64_t place = ring.words[slot + 1].load(std::memory_order_acquire);
    const uint64_t tempo = ring.words[slot + 2].load(std::memory_order_acquire);
    // The loads above are acquires: this one cannot move before them.
    if (ring.written.load(std::memory_order_acquire) - index > RowStartRing::length) return false;
    at.frame = static_cast<int64_t>(frame);
    at.order = static_cast<int32_t>(place & 0xFF);
    at.row = static_cast<int32_t>((place >> 8) & 0xFF);
    at.song_end = ((place >> 16) & 1) != 0;
    at.song_frame = static_cast<int64_t>(place >> 17);
    at.speed = static_cast<int32_t>(static_cast<uint32_t>(tempo));
    at.bpm = static_cast<int32_t>(static_cast<uint32_t>(tempo >> 32));
    return true;
}

// The song time at which playing from the start first reaches (order, row).
int64_t song_frame_of(const Playback& playback, int32_t order, int32_t row) {
    Player& finder = *playback.finder;
    finder.module = playback.player.module;
    finder.rate = playback.player.rate;
    const int64_t frames = player_seek(finder, order, row);
    return frames > 0 ? frames : 0;
}

// Runs the tick that falls due `offset` frames into the current stretch:
// notes a row start, and at the song's end takes the song time back to the
// row it returns to and watches for the next end from there.
void run_tick(Playback& playback, int32_t offset) {
    Player& player = playback.player;
    const bool row_start = player.tick == 0;
    player_tick(player, mixer_hook(playback.mixer));
    const bool song_end = player.ended;
    if (song_end) {
        if (playback.end_frame < 0) playback.end_frame = playback.frame + offset;
        playback.song_frame = song_frame_of(playback, player.order, player.row);
        player_restart_end_watch(player);
    }
    if (row_start) note_row_start(playback, playback.frame + offset, song_end);
    // A tick of no frames would call the tick driver without end.
    player.frames_to_tick = player.frames_per_tick > 0 ? player.frames_per_tick : 1;
}

}  // namespace

int playback_start(Playback& playback, const Module& module, int32_t rate) {
    const int32_t block = block_length_for(rate);
    if (block < 1 || !player_start(playback.player, module, rate) || !mixer_start(playback.mixer, rate)) return 0;
    // (On the heap: a player is large for the page's small stack.)
    if (!playback.finder) playback.finder = std::make_unique<Player>();
    playback.block_length = block;
    playback.frame = 0;
    playback.song_frame = 0;
    playback.end_frame = -1;
    playback.block.assign(static_cast<size_t>(block) * 2, 0.0f);
    playback.mixer.rows.reserve(static_cast<size_t>(block) * 2);
    playback.row_starts.written.store(0, std::memory_order_release);
    playback.gain = 1.0f;
    playback.gain_target = 1.0f;
    playback.gain_step = 0.0f;
    playback.gain_frames = 0;
    return 1;
}

void playback_mix_rows(Playback& playback, Frames sums, int32_t frames) {
    Player& player = playback.player;
    if (player.frames_to_tick < 0) player.frames_to_tick = 0;
    int32_t done = 0;
    while (done < frames) {
        if (player.frames_to_tick == 0) run_tick(playback, done);
        int32_t n = player.frames_to_tick;
        if (n > frames - done) n = frames - done;
        if (sums.left) mix_voices_into(playback.mixer, sums.after(done), n);
        done += n;
        playback.song_frame += n;
        player.frames_to_tick -= n;
    }
    playback.frame += done;
}

void playback_mix(Playback& playback, float* buffer, int32_t frames) {
    if (!buffer || frames <= 0) {
        playback_mix_rows(playback, Frames{nullptr, nullptr, 2}, frames);
        return;
    }
    const Frames sums = take_rows(playback.mixer.rows, buffer, frames, playback.mixer.vector_path);
    playback_mix_rows(playback, sums, frames);
    give_rows(sums, buffer, frames);
}

void playback_render_block(Playback& playback, int16_t* pcm) {
    // The block's sums stay in rows from clearing to clipping.
    const int32_t frames = playback.block_length;
    const bool vector_path = playback.mixer.vector_path;
    float* block = playback.block.data();
    const Frames sums{block, block + frames, 1};
    mix_clear(block, frames, vector_path);
    playback_mix_rows(playback, sums, frames);
    clip_rows_to_pcm16(pcm, sums, frames, vector_path);
}

namespace {

// After a seek: the voices sounding fade out over a ramp, as a note that
// moves to its partner leaves its old voice; the new notes start afresh.
int land(Playback& playback, int64_t song_frame) {
    if (song_frame < 0) return 0;
    Mixer& mixer = playback.mixer;
    for (Voice& voice : mixer.voices) {
        voice.mix_volume = 0;
        voice.left_volume = 0;
        voice.right_volume = 0;
    }
    playback.song_frame = song_frame;
    playback.end_frame = -1;
    return 1;
}

}  // namespace

int playback_seek(Playback& playback, int32_t order, int32_t row) {
    return land(playback, player_seek(playback.player, order, row));
}

int playback_seek_frame(Playback& playback, int64_t song_frame) {
    return land(playback, player_seek_frame(playback.player, song_frame));
}

bool playback_gain_applies(const Playback& p) { return p.gain_frames != 0 || p.gain != 1.0f; }

void playback_apply_gain(Playback& p, Frames sums, int32_t frames) {
    if (!playback_gain_applies(p)) return;
    for (int32_t i = 0; i < frames; i++) {
        if (p.gain_frames > 0) {
            p.gain += p.gain_step;
            if (--p.gain_frames == 0) p.gain = p.gain_target;
        }
        sums.left[i * sums.stride] *= p.gain;
        sums.right[i * sums.stride] *= p.gain;
    }
}

void playback_set_gain(Playback& playback, float gain) {
    const int32_t fade = playback.mixer.ramp_length;
    playback.gain_target = gain;
    playback.gain_step = (gain - playback.gain) / static_cast<float>(fade);
    playback.gain_frames = gain == playback.gain ? 0 : fade;
}

bool playback_row_at(const Playback& playback, int64_t frame, RowStart& at) {
    const RowStartRing& ring = playback.row_starts;
    const int64_t written = ring.written.load(std::memory_order_acquire);
    const int64_t oldest = written > RowStartRing::length ? written - RowStartRing::length : 0;
    bool found = false;
    for (int64_t i = written - 1; i >= oldest; i--) {
        RowStart entry{};
        if (!read_row(ring, i, entry)) break;
        at = entry;
        found = true;
        if (entry.frame <= frame) break;
    }
    return found;
}

bool playback_next_end(const Playback& playback, int64_t from, int64_t before, int64_t& frame) {
    const RowStartRing& ring = playback.row_starts;
    const int64_t written = ring.written.load(std::memory_order_acquire);
    const int64_t oldest = written > RowStartRing::length ? written - RowStartRing::length : 0;
    bool found = false;
    for (int64_t i = written - 1; i >= oldest; i--) {
        RowStart entry{};
        if (!read_row(ring, i, entry) || entry.frame < from) break;
        if (entry.song_end && entry.frame < before) {
            frame = entry.frame;
            found = true;
        }
    }
    return found;
}

bool playback_last_row_start(const Playback& playback, RowStart& at) {
    const RowStartRing& ring = playback.row_starts;
    const int64_t written = ring.written.load(std::memory_order_acquire);
    return written > 0 && read_row(ring, written - 1, at);
}
