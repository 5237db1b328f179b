// A playback: the player's ticks and the mixing of its voices, a block at a
// time, with the song position each block ends at. The offline path of the
// renderer, the capture and the tests, and what the output stream's mixer
// thread runs.
#include "output.h"

int32_t block_length_for(int32_t rate) {
    if (rate < 1) return 0;
    return ((rate / 50) + 3) & ~3;
}

int playback_start(Playback& playback, const Module& module, int32_t rate) {
    const int32_t block = block_length_for(rate);
    if (block < 1 || !player_start(playback.player, module, rate) || !mixer_start(playback.mixer, rate)) return 0;
    playback.block_length = block;
    playback.frame = 0;
    playback.end_frame = -1;
    playback.block.assign(static_cast<size_t>(block) * 2, 0.0f);
    playback.mixer.rows.reserve(static_cast<size_t>(block) * 2);
    return 1;
}

void playback_tick(Playback& playback, int32_t offset) {
    Player& player = playback.player;
    player_tick(player, mixer_hook(playback.mixer));
    if (player.ended && playback.end_frame < 0) playback.end_frame = playback.frame + offset;
    // A tick of no frames would call the tick driver without end.
    player.frames_to_tick = player.frames_per_tick > 0 ? player.frames_per_tick : 1;
}

void playback_mix_rows(Playback& playback, Frames sums, int32_t frames, SyncRecord* record) {
    Player& player = playback.player;
    if (player.frames_to_tick < 0) player.frames_to_tick = 0;
    int32_t done = 0;
    while (done < frames) {
        if (player.frames_to_tick == 0) {
            const bool row_start = player.tick == 0;
            playback_tick(playback, done);
            if (record && row_start && done > 0) {
                record->order_before = record->order;
                record->row_before = record->row;
                record->row_start = static_cast<uint16_t>(done);
            }
            if (record && row_start) {
                record->order = static_cast<uint8_t>(player.order);
                record->row = static_cast<uint8_t>(player.row);
            }
        }
        int32_t n = player.frames_to_tick;
        if (n > frames - done) n = frames - done;
        if (sums.left) mix_voices_into(playback.mixer, sums.after(done), n);
        done += n;
        player.frames_to_tick -= n;
    }
    if (frames > 0) playback.frame += frames;
}

void playback_mix(Playback& playback, float* buffer, int32_t frames, SyncRecord* record) {
    if (!buffer || frames <= 0) {
        playback_mix_rows(playback, Frames{nullptr, nullptr, 2}, frames, record);
        return;
    }
    const Frames sums = take_rows(playback.mixer.rows, buffer, frames, playback.mixer.vector_path);
    playback_mix_rows(playback, sums, frames, record);
    give_rows(sums, buffer, frames);
}

SyncRecord playback_render_block(Playback& playback, int16_t* pcm) {
    // The block's sums stay in rows from clearing to clipping.
    const int32_t frames = playback.block_length;
    const bool vector_path = playback.mixer.vector_path;
    float* block = playback.block.data();
    const Frames sums{block, block + frames, 1};
    mix_clear(block, frames, vector_path);
    // The position at the block's start, until a row begins within it.
    SyncRecord record{};
    record.order = static_cast<uint8_t>(playback.player.order);
    record.row = static_cast<uint8_t>(playback.player.row);
    playback_mix_rows(playback, sums, frames, &record);
    clip_rows_to_pcm16(pcm, sums, frames, vector_path);
    record.order = static_cast<uint8_t>(playback.player.order);
    record.row = static_cast<uint8_t>(playback.player.row);
    if (record.row_start == 0) {
        record.order_before = record.order;
        record.row_before = record.row;
    }
    return record;
}

int playback_seek(Playback& playback, int32_t order, int32_t row) {
    const int64_t frame = player_seek(playback.player, order, row);
    if (frame < 0) return 0;
    mixer_start(playback.mixer, playback.mixer.rate);
    playback.frame = frame;
    playback.end_frame = -1;
    return 1;
}
