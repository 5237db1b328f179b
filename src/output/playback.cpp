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

namespace {

// Runs the player's ticks as they fall due and mixes the voices between
// them into `sums` (nothing is mixed without sums).
void mix_ticks(Playback& playback, Frames sums, int32_t frames) {
    Player& player = playback.player;
    const TrackHook hook = mixer_hook(playback.mixer);
    int32_t left = player.frames_to_tick > 0 ? player.frames_to_tick : 0;
    int32_t done = 0;
    while (done < frames) {
        if (left == 0) {
            player_tick(player, hook);
            if (player.ended && playback.end_frame < 0) playback.end_frame = playback.frame + done;
            // A tick of no frames would call the tick driver without end.
            left = player.frames_per_tick > 0 ? player.frames_per_tick : 1;
        }
        int32_t n = left;
        if (n > frames - done) n = frames - done;
        if (sums.left) mix_voices_into(playback.mixer, sums.after(done), n);
        done += n;
        left -= n;
    }
    player.frames_to_tick = left;
    if (frames > 0) playback.frame += frames;
}

}  // namespace

void playback_mix(Playback& playback, float* buffer, int32_t frames) {
    if (!buffer || frames <= 0) {
        mix_ticks(playback, Frames{nullptr, nullptr, 2}, frames);
        return;
    }
    const Frames sums = take_rows(playback.mixer.rows, buffer, frames, playback.mixer.vector_path);
    mix_ticks(playback, sums, frames);
    give_rows(sums, buffer, frames);
}

SyncRecord playback_render_block(Playback& playback, int16_t* pcm) {
    // The block's sums stay in rows from clearing to clipping.
    const int32_t frames = playback.block_length;
    const bool vector_path = playback.mixer.vector_path;
    float* block = playback.block.data();
    const Frames sums{block, block + frames, 1};
    mix_clear(block, frames, vector_path);
    mix_ticks(playback, sums, frames);
    clip_rows_to_pcm16(pcm, sums, frames, vector_path);
    return SyncRecord{static_cast<uint8_t>(playback.player.order), static_cast<uint8_t>(playback.player.row)};
}

int playback_seek(Playback& playback, int32_t order, int32_t row) {
    const int64_t frame = player_seek(playback.player, order, row);
    if (frame < 0) return 0;
    mixer_start(playback.mixer, playback.mixer.rate);
    playback.frame = frame;
    playback.end_frame = -1;
    return 1;
}
