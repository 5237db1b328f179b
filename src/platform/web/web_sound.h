// The page's sound. Every call the web build makes into the player and the
// output stream sits in web_sound.cpp: the page pulls whole blocks of frames
// (no ring, no mixer thread) and asks the playback which row the frame being
// heard belongs to.
#pragma once

#include <cstdint>

#include "output.h"

constexpr int32_t web_sound_rate = 44100;

// Plays `module` (the page's from now on; freed with the next) from its
// start in place of the song before. 1 when it plays; 0 when the mixer
// cannot take it, the module freed and the song before left playing.
int web_sound_play(Module* module);

// Frames in one block: the page is handed whole blocks.
int32_t web_sound_block_frames();
// Mixes the next `blocks` blocks of the playing song into `frames` (16-bit
// stereo, left first, room for blocks x web_sound_block_frames() frames).
// The frames written; 0 without a song.
int32_t web_sound_render(int16_t* frames, int32_t blocks);

// The song position while frame `frame` (counted from the song's start) is
// heard: the row begun last at or before it, to the frame. Frames not yet
// handed over get the last one's; before any block, order 0 and row 0.
struct WebSongPosition {
    int32_t order;
    int32_t row;
};
WebSongPosition web_sound_position(uint64_t frame);
