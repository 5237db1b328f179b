// Helpers shared by the row processing, the per-tick effects and the
// first-tick effects: where a row's cells are, which instrument and sample a
// track plays, and the bounds that keep hostile modules harmless.
#pragma once

#include <cstdint>

#include "player.h"

// The pattern at an order position, or null when the order position or the
// pattern number it names lies outside the song.
Pattern* song_pattern(Song& song, int32_t order);

// Rows of the pattern at an order position; 0 for a missing pattern.
int32_t song_pattern_rows(Song& song, int32_t order);

// The first cell of the current row, or null when there is nothing to read
// (missing pattern, no cells, no rows, or a row outside the pattern).
Note* song_row_cells(Song& song);

// Tracks actually processed: the song's count, never more than the table.
int32_t song_track_count(const Song& song);

struct TrackSound {
    Instrument* instrument;
    Sample* sample;
};

// The instrument and sample a track plays now. Out-of-range instruments and
// notes, keymap entries beyond the sample slots and empty slots give the
// dummy records.
TrackSound track_sound(Song& song, const Channel& channel);

// Slides without a limit of their own (portamento down, fine and extra-fine
// portamentos, volume-column panning slides) stop here, far outside anything
// audible, so that no run however long overflows the fields.
constexpr int32_t drift_limit = 1 << 24;
int32_t drift_clamp(int64_t value);

// A slide by a parameter's nibbles: up by the high nibble, at most to
// `ceiling`, or else down by the low nibble, at least to 0.
int32_t nibble_slide(int32_t value, uint8_t param, int32_t ceiling);

// The volume-column slides (6x, 7x, Dx, Ex), which act on every tick of the
// row, the first included. Returns false for any other column value.
bool volume_column_slide(Channel& channel, uint8_t value);

// The 64-step sine used by vibrato and tremolo, 0..255.
int32_t wave_sine(int32_t position);
// The 64-step ramp used by vibrato and tremolo, 0..255.
int32_t wave_ramp(int32_t position);
