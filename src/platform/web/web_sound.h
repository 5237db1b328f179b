// The page's sound through the library's own calls: one module and one
// player, its blocks pulled by the page (no ring, no mixer thread). Every
// call the web build makes into the player sits in web_sound.cpp; the page
// asks it which row and which time a frame being heard holds, seeks, and
// what each track plays for the tracker view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module.h"
#include "vornquix/vornquix.h"

constexpr int32_t web_sound_rate = 44100;

// Loads a module from `size` bytes at `bytes` (the embedded song for null)
// and fills `load` with what the loader said; null when it refused. The
// caller owns the module until web_sound_play takes it.
vq_module* web_sound_load(const uint8_t* bytes, size_t size, LoadReport& load);
// Plays `module` (the page's from now on; freed with the next) from its
// start in place of the song before, looping as the song before did. 1 when
// it plays; 0 when no player can be made for it, the module freed and the
// song before left playing.
int web_sound_play(vq_module* module);

// Frames in one block: the page is handed whole blocks.
int32_t web_sound_block_frames();
// Mixes the next `blocks` blocks of the playing song into `frames` (16-bit
// stereo, left first, room for blocks x web_sound_block_frames() frames).
// The frames written: fewer at the song's end (unless it loops), 0 without
// a song.
int32_t web_sound_render(int16_t* frames, int32_t blocks);

// Frame numbers below count on the player's own clock: frames rendered since
// the song began, which seeks do not reset.
int64_t web_sound_frames();

// The song position while frame `frame` is heard: the row begun last at or
// before it and the song time at the frame. A frame not rendered yet gets
// where the player stands (the row a seek landed on); before any block,
// order 0 and row 0.
struct WebSongPosition {
    int32_t order;
    int32_t row;
    double seconds;
};
WebSongPosition web_sound_position(int64_t frame);

// The song's length in seconds; negative when it never ends.
double web_sound_duration();
// Plays on from the last row start at or before `seconds`: 1, or 0 for a
// time outside the song (nothing changes).
int web_sound_seek(double seconds);
// On: the song plays again from where it loops back; off: it stops there.
void web_sound_set_loop(bool on);

// The tracks' levels are measured only while the tracker view asks for them.
void web_sound_set_levels(bool on);
// The peak (0..1, the louder side) of track `channel` in the block holding
// frame `frame`: 0 for a silent track and for frames not measured.
double web_sound_channel_peak(int64_t frame, int32_t channel);

// The playing module, for its patterns and rows (null before any song).
const vq_module* web_sound_module();
