// The module player: row and tick processing, effects and envelopes over a
// loaded module. A Player holds everything that playing changes; the module
// stays as the loader left it. The player knows nothing of voices or mixing:
// after each track's row or tick it hands a read-only update to a hook, which
// the sound output installs to carry the track to a voice of its own choice.
#pragma once

#include <cstdint>

#include "module.h"

// ---------------------------------------------------------------------------
// Tracks.

// update_flags bits: what the voice must take over from the track.
enum : uint8_t {
    update_frequency = 1,
    update_volume = 2,
    update_panning = 4,
    update_trigger = 8,
};

// Where a track stands in one of its instrument's envelopes.
struct EnvelopeState {
    int32_t tick;
    int32_t point;
    int32_t value;  // 16.16
    int32_t level;  // volume 0..64; panning 0..64, 32 = no change
    int32_t step;   // 16.16 per tick
    uint8_t stopped;
};

// One column of the patterns as it plays.
struct Track {
    uint8_t note;  // 0..95
    uint8_t update_flags;
    // Samples: where the next trigger starts (9xx). Handed over with that
    // trigger and 0 after it, hook or no hook.
    uint32_t pending_offset;
    int32_t period;
    int32_t volume;   // 0..64 (set volume may store up to 255)
    int32_t panning;  // 0..255, slides may leave the range
    // What the tremolo or the tremor's silence adds to the volume heard. It
    // holds from tick to tick, past the tremolo's last row too, until the
    // volume is set or slid again (track_set_volume).
    int32_t volume_delta;
    int32_t period_delta;  // vibratos and arpeggio, period units; above 0 raises the pitch
    EnvelopeState volume_envelope;
    EnvelopeState panning_envelope;
    int32_t fade_volume;  // 65536 down to 0
    int32_t auto_vibrato_position;  // 0..255
    int32_t auto_vibrato_sweep;
    uint8_t key_off;
    uint8_t instrument_index;  // 0-based: the instrument sounding
    // The last instrument number the track's cells gave (0-based): the next
    // note plays it; without a note it only renews the sounding one.
    uint8_t chosen_instrument;
    uint8_t real_note;
    int32_t note_period;
    uint8_t effect;
    int32_t sample_offset;  // units of 256 frames
    uint8_t porta_down_speed;
    uint8_t porta_up_speed;
    uint8_t xfine_porta_down;
    uint8_t xfine_porta_up;
    uint8_t volume_slide;
    uint8_t panning_slide;
    uint8_t retrig_volume;
    uint8_t retrig_interval;
    uint8_t retrig_count;  // ticks counted towards the next R retrigger, across rows
    int32_t porta_target;
    uint8_t porta_speed;
    int8_t vibrato_position;  // -32..31
    uint8_t vibrato_speed;
    uint8_t vibrato_depth;
    int8_t tremolo_position;  // -32..31
    uint8_t tremolo_speed;
    uint8_t tremolo_depth;
    // Tremor: ticks left in the phase (low 7 bits) and whether that phase
    // sounds (bit 7); the off phase's silence lasts until a tremor tick, a
    // volume set or slid, or a new instrument ends it.
    uint8_t tremor_position;
    uint8_t tremor_on;   // ticks on, 1..16
    uint8_t tremor_off;  // ticks off, 1..16
    uint8_t tremor_muted;
    int32_t loop_row;
    int32_t loop_count;
    uint8_t wave_control;  // low nibble vibrato, high nibble tremolo
    uint8_t fine_volume_slide;
    uint8_t fine_porta_up;
    uint8_t fine_porta_down;
};

// ---------------------------------------------------------------------------
// The player.

struct Player;

// What one track's row or tick asks of the sound: the track as it now
// stands, the sample it plays, and the update_* bits to carry. With
// update_trigger, the note starts at `start_offset` samples.
struct TrackUpdate {
    int32_t index;  // the track's column, 0..max_channels-1
    uint8_t flags;
    uint32_t start_offset;
    const Track* track;
    const Sample* sample;
};

// Called after each track's row or tick, in track order; `context` is the
// hook's own. Nothing flows back: the player's state is the same with or
// without a hook. No hook: the tracks play unheard (the duration scan and
// seeking run that way).
struct TrackHook {
    void (*update)(void* context, const Player& player, const TrackUpdate& update);
    void* context;
};

struct Player {
    const Module* module;
    int32_t rate;              // frames per second
    int32_t frames_per_tick;   // at least 1
    int32_t frames_to_tick;    // frames left until the next tick
    // Position and tempo.
    int32_t order;
    int32_t row;
    int32_t tick;
    int32_t row_repeats;  // EEx: times the row plays again after its first time
    int32_t next_row;    // -1 for none
    int32_t next_order;  // -1 for none
    // Where the next pattern starts when this one ends: a pattern loop's
    // start row once it jumped back, kept until the pattern ends (Dxx and
    // Bxx set it back to 0), so that it carries over into the next pattern
    // as composers heard it.
    int32_t break_row;
    int32_t speed;
    int32_t bpm;
    int32_t global_volume;  // 0..64
    uint8_t global_volume_slide;
    Track tracks[max_channels];
    // Finetunes as E5 leaves them, by instrument and sample slot; the last
    // for the silent stand-in. Starts as the module's.
    int8_t finetunes[max_instruments][max_instrument_samples];
    int8_t silent_finetune;
    // The end of the song: a row start already played with the same pattern
    // loop counts. Bits by order and row for row starts while no loop counts;
    // keys of (order, row, counts) for those while loops count, as many as fit.
    uint8_t rows_played[256 * 256 / 8];
    uint64_t loop_rows_played[1024];
    bool ended;  // the song has reached its end (it plays on from there)
};

// Play start: position and tempo from the module's defaults, fresh tracks.
// 0 for a rate below 1 or above 1,000,000.
int player_start(Player& player, const Module& module, int32_t rate);
// One tick: the first tick of a row reads its cells, the others run the effects.
void player_tick(Player& player, const TrackHook& hook);
// An order position and a row in its pattern.
struct SongRow {
    int32_t order;
    int32_t row;
};
// The row the next row start plays (where player.tick is 0).
SongRow player_next_row(const Player& player);
// Tracks actually processed: the module's count, never more than the table.
int32_t player_track_count(const Player& player);
void player_set_bpm(Player& player, int bpm);

// The longest a song is followed when it never comes back to a row.
constexpr int64_t longest_song_seconds = 30 * 60;

// The frames from the start to the song's end (played without mixing), and
// whether it has one within longest_song_seconds.
struct SongLength {
    int64_t frames;
    bool ends;
};
SongLength module_duration(const Module& module, int32_t rate);

// Starts the player over and runs its ticks unheard until the row start at
// (order, row), so tempo, global volume, loop counters and effect memories
// are what they would be there; the next tick plays that row. When the song
// never reaches it, play starts there from the defaults. Returns the frames
// played up to that row (0 when it was never reached), or -1 for an order
// outside the song or a row outside its pattern.
int64_t player_seek(Player& player, int32_t order, int32_t row);
// The same to the last row start at or before `frame` frames of play from
// the start (before the song's end): returns that row start's frame, or -1
// for a frame below 0 or past the song's end.
int64_t player_seek_frame(Player& player, int64_t frame);

// Watches for the end afresh from the row playing now: forgets the other
// rows played and the end, so the next end is where the song comes back to a
// row played from here on (looping play, pass after pass).
void player_restart_end_watch(Player& player);

// Amiga period of a 0-based note with finetune.
int amiga_period(int note, int finetune);
