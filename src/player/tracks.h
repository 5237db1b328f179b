// Inside the player: what the row processing, the first-tick effects and the
// later-tick effects share. tracks.cpp holds the helpers; the three parts
// call into it and never into each other.
#pragma once

#include <cstdint>

#include "player.h"

// ---------------------------------------------------------------------------
// Where things are (tracks.cpp).

// The pattern at an order position, or null when the order position or the
// pattern number it names lies outside the module.
const Pattern* module_pattern(const Module& module, int32_t order);

// Rows of the pattern at an order position; 0 for a missing pattern.
int32_t module_pattern_rows(const Module& module, int32_t order);

// The first cell of the current row, or null when there is nothing to read
// (missing pattern, no cells, no rows, or a row outside the pattern).
const Cell* player_row_cells(const Player& player);

struct TrackSound {
    const Instrument* instrument;
    const Sample* sample;
    int8_t* finetune;  // the player's finetune of that sample
};

// The instrument and sample a track plays now. Out-of-range instruments and
// notes, keymap entries naming no sample and empty slots give the silent
// stand-ins.
TrackSound track_sound(Player& player, const Track& track);

// Ends a track's row or tick: takes what the sound must carry from the
// track (consuming a pending start offset with a trigger) and
// hands it to the hook, if any.
void track_hand_over(const Player& player, Track& track, const Sample& sample, const TrackHook& hook);

// Hands every track's volume over again (the global volume changed).
void hand_over_global_volume(Player& player, const TrackHook& hook);

// ---------------------------------------------------------------------------
// Values and slides (tracks.cpp).

// Slides without a limit of their own (portamento down, fine and extra-fine
// portamentos) stop here, far outside anything
// audible, so that no run however long overflows the fields.
constexpr int32_t drift_limit = 1 << 24;
int32_t drift_clamp(int64_t value);

// A slide by a parameter's nibbles: up by the high nibble, at most to
// `ceiling`, or else down by the low nibble, at least to 0.
int32_t nibble_slide(int32_t value, uint8_t param, int32_t ceiling);

// The 64-step sine used by vibrato and tremolo, 0..255.
int32_t wave_sine(int32_t position);
// The 64-step ramp used by vibrato and tremolo, 0..255.
int32_t wave_ramp(int32_t position);
// Phase step of vibrato and tremolo: 8-bit, wrapping over -32..31.
int8_t advance_phase(int8_t position, uint8_t speed);

// The note period of a 0-based note for the module's frequency table.
int32_t note_period(const Module& module, int note, int finetune);

// ---------------------------------------------------------------------------
// Effect steps shared by the first and the later ticks (tracks.cpp).

// A new instrument: default volume and panning, envelopes and fade-out from
// the start.
void track_reset(Track& track, const Sample& sample);
// The sample's default volume and panning alone (a key-off with an
// instrument number: the envelopes and the fade-out go on).
void track_default_volume(Track& track, const Sample& sample);
// Sets the volume (0..64; Cxx may store more) and ends the offset a tremolo
// left in it or a tremor's silence.
void track_set_volume(Track& track, int32_t volume);
// Releases the note: sustain ends and the fade-out starts.
void track_key_off(Track& track, const Instrument& instrument);
void track_tone_porta(Track& track);
void track_vibrato(Track& track);
void track_vibrato_with_advance(Track& track);
void track_tremolo(Track& track);
// One tremor tick: counts down the phase, on for tremor_on ticks and off
// for tremor_off, the count running across rows.
void track_tremor(Track& track);
// The silence of a tremor's off phase, put on the volume once the row's or
// tick's effects have run.
void track_tremor_silence(Track& track);
void track_volume_slide(Track& track);

// R: counts a tick towards the next retrigger (the count runs across rows
// and starts over with each note) and retriggers when it is full.
void track_multi_retrigger(Track& track);

// The volume column on a row's first tick and on the ticks after it.
void track_volume_column_first(Track& track, uint8_t value);
void track_volume_column_later(Track& track, uint8_t value);

// ---------------------------------------------------------------------------
// Envelopes, fade-out and auto-vibrato (envelopes.cpp).

void envelope_step(Track& track, const Envelope& envelope, EnvelopeState& state, uint8_t update_bit);
// Lxx: the volume envelope's position set to `tick`.
void envelope_set_position(Track& track, const Envelope& envelope, int tick);
void track_fade_out(Track& track, const Instrument& instrument);
void track_auto_vibrato(Track& track, const Instrument& instrument);

// ---------------------------------------------------------------------------
// The effects (first_tick_effects.cpp, tick_effects.cpp).

// What the first tick of a row marks for the row as a whole.
struct RowMarks {
    int32_t jump_order;    // Bxx: the order it names; -1 for none
    uint8_t pattern_jump;  // Bxx or Dxx: the next row is in another pattern
    int32_t jump_row;      // and which row there
    uint8_t loop_jump;     // E6x: back to the loop's start
    // The current track's volume, period and panning before its cell was
    // applied: a note delay (ED) puts them back.
    int32_t kept_volume;
    int32_t kept_volume_delta;
    int32_t kept_period;
    int32_t kept_panning;
    // The current track's note starts on the silent stand-in (9xx past the
    // sample's end).
    uint8_t silent_start;
};

void track_first_tick_effect(Player& player, Track& track, const Cell& cell, const TrackSound& sound,
                             RowMarks& marks);
void player_update_effects(Player& player, const TrackHook& hook);
