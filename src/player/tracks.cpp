// What the row processing and both halves of the effects share: where the
// cells and sounds are, bounded slides, the vibrato and tremolo waves, the
// effect steps that run on the first and the later ticks alike, and the
// volume column.
#include <array>
#include <cmath>
#include <cstdlib>

#include "tracks.h"

// A value-initialized sample that track_sound hands out wherever a track's instrument or note maps
// to no sample, so callers always get a sample to dereference.
constexpr Sample silent_sample{};
constexpr Instrument silent_instrument{};

// ---------------------------------------------------------------------------
// Where things are.

const Pattern* module_pattern(const Module& module, int32_t order) {
    // The order must lie in 0..255 because it indexes order_table; a pattern index at or past
    // pattern_count also yields null.
    if (order < 0 || order >= 256 || module.patterns == nullptr) return nullptr;
    const int32_t index = module.order_table[order];
    if (index >= module.pattern_count) return nullptr;
    return &module.patterns[index];
}

// A negative row count reads as 0, which next_row_start and plan_next_row then treat as a pattern
// with no rows.
int32_t module_pattern_rows(const Module& module, int32_t order) {
    const Pattern* pattern = module_pattern(module, order);
    if (pattern == nullptr || pattern->rows < 0) return 0;
    return pattern->rows;
}

// Cells are stored row by row, channel_count per row: row 3 of an 8-channel module starts at cells
// + 24. The multiply is done in 64 bits so a large row times channel count cannot overflow.
const Cell* player_row_cells(const Player& player) {
    const Pattern* pattern = module_pattern(*player.module, player.order);
    if (pattern == nullptr || pattern->cells == nullptr) return nullptr;
    if (player.row < 0 || player.row >= pattern->rows) return nullptr;
    return pattern->cells + static_cast<int64_t>(player.row) * player.module->channel_count;
}

// Clamped to 0..max_channels so every loop over player.tracks stays inside the array, whatever
// channel_count the module declares.
int32_t player_track_count(const Player& player) {
    const int32_t count = player.module ? player.module->channel_count : 0;
    if (count < 0) return 0;
    return count < max_channels ? count : max_channels;
}

// Falls back in two stages: an instrument index past the module's count gives the silent
// instrument and sample; a usable instrument whose keymap gives no sample for the note keeps the
// instrument but plays the silent sample. The finetune comes from the player's own table that
// player_start fills per instrument and sample slot.
TrackSound track_sound(Player& player, const Track& track) {
    const Module& module = *player.module;
    if (track.instrument_index >= module.instrument_count || module.instruments == nullptr) {
        return {&silent_instrument, &silent_sample, &player.silent_finetune};
    }
    const Instrument* instrument = &module.instruments[track.instrument_index];
    const TrackSound silent{instrument, &silent_sample, &player.silent_finetune};
    // A note byte above 96 has no keymap entry: it plays the silent stand-in.
    if (track.note >= 96) return silent;
    const uint8_t slot = instrument->keymap[track.note];
    if (slot >= max_instrument_samples || instrument->samples[slot] == nullptr) return silent;
    return {instrument, instrument->samples[slot], &player.finetunes[track.instrument_index][slot]};
}

// The effective period is period plus delta for linear frequencies and period minus delta for
// Amiga ones, so an Amiga period of 428 with a delta of 428 drops the frequency update. A pending
// sample offset is consumed on a trigger even when no hook listens.
void track_hand_over(const Player& player, Track& track, const Sample& sample, const TrackHook& hook) {
    uint8_t flags = track.update_flags;
    // No frequency comes of a zero period.
    const int64_t sign = module_linear_frequencies(*player.module) ? 1 : -1;
    if (static_cast<int64_t>(track.period) + sign * track.period_delta == 0) flags &= static_cast<uint8_t>(~update_frequency);
    uint32_t start_offset = 0;
    if (flags & update_trigger) {
        start_offset = track.pending_offset;
        track.pending_offset = 0;
    }
    if (!hook.update) return;
    // The index comes from pointer arithmetic, so the track must be an element of player.tracks.
    const auto index = static_cast<int32_t>(&track - player.tracks);
    hook.update(hook.context, player, TrackUpdate{index, flags, start_offset, &track, &sample});
}

// Sends every track a volume-only update with no start offset, looking up each track's current
// sample.
void hand_over_global_volume(Player& player, const TrackHook& hook) {
    if (!hook.update) return;
    const int32_t tracks = player_track_count(player);
    for (int32_t c = 0; c < tracks; c++) {
        const TrackSound sound = track_sound(player, player.tracks[c]);
        hook.update(hook.context, player, TrackUpdate{c, update_volume, 0, &player.tracks[c], sound.sample});
    }
}

// ---------------------------------------------------------------------------
// Values and slides.

int32_t drift_clamp(int64_t value) {
    // Keeps a 64-bit sum, such as a period plus a portamento step, inside plus or minus
    // drift_limit.
    if (value > drift_limit) return drift_limit;
    if (value < -drift_limit) return -drift_limit;
    return static_cast<int32_t>(value);
}

int32_t nibble_slide(int32_t value, uint8_t param, int32_t ceiling) {
    const int32_t up = param >> 4;
    const int32_t down = param & 0x0F;
    // A nonzero high nibble wins and the low nibble is ignored: value 60 with param 0x82 slides up
    // 8 and stops at a ceiling of 64; value 3 with 0x05 stops at 0.
    if (up != 0) return value + up > ceiling ? ceiling : value + up;
    return value - down < 0 ? 0 : value - down;
}

namespace {

int32_t sine_of(int32_t position) {
    // One full cycle spans 64 positions (0.015625 is 1/64) and the absolute value scaled by 256 is
    // truncated: position 16 gives 255, as the shortened pi keeps the sine just under 1.
    return static_cast<int32_t>(std::fabs(std::sin(position * 2 * 3.141592 * 0.015625)) * 256);
}

// Every phase an 8-bit position can hold, worked out once.
struct SineTable {
    int32_t values[256];
    SineTable() {
        // Entry i holds position i - 128, covering -128..127.
        for (int32_t i = 0; i < 256; i++) values[i] = sine_of(i - 128);
    }
};

// Amiga period of a 0-based note without finetune.
int32_t amiga_base_period(int note) {
    // Note 48 gives 13.375 x 2^7 = 1712, note 60 gives 856, and each octave up halves it.
    return static_cast<int32_t>(std::pow(2.0, (132.0 - note) / 12.0) * 13.375);
}

}  // namespace

int32_t wave_sine(int32_t position) {
    // Built once on the first call; positions outside -128..127 are computed directly.
    static const SineTable table;
    return position >= -128 && position <= 127 ? table.values[position + 128] : sine_of(position);
}

int32_t wave_ramp(int32_t position) {
    // Rises in steps of 8 over 32 positions: position 8 gives 64; negative positions count down
    // from 255, so -32 gives 255.
    const int32_t w = (position & 31) * 8;
    return position < 0 ? 255 - w : w;
}

int8_t advance_phase(int8_t position, uint8_t speed) {
    // The sum wraps in 8 bits and is folded into -32..31: position 30 with speed 4 reaches 34 and
    // becomes -30.
    int32_t next = static_cast<int8_t>(static_cast<uint8_t>(position + speed));
    if (next > 31) next -= 64;
    return static_cast<int8_t>(next);
}

// Finetune moves the period a 128th of the way toward the neighbouring note per step: note 60 with
// finetune 64 goes from 856 halfway to 808, giving 832. Note 0 has no lower neighbour, so a
// negative finetune takes the upward formula and raises the period.
int amiga_period(int note, int finetune) {
    const int32_t period = amiga_base_period(note);
    if (finetune < 0 && note != 0) {
        return period - ((period - amiga_base_period(note - 1)) * -finetune) / 128;
    }
    return period + ((amiga_base_period(note + 1) - period) * finetune) / 128;
}

int32_t note_period(const Module& module, int note, int finetune) {
    // Linear periods fall 64 per note and half a unit per finetune step: note 48 with finetune 0
    // gives 4608.
    if (module_linear_frequencies(module)) return 7680 - note * 64 - finetune / 2;
    return amiga_period(note, finetune);
}

// ---------------------------------------------------------------------------
// Effect steps shared by the first and the later ticks.

void track_set_volume(Track& track, int32_t volume) {
    // Setting a volume also clears the tremolo offset and the tremor mute.
    track.volume = volume;
    track.volume_delta = 0;
    track.tremor_muted = 0;
    track.update_flags |= update_volume;
}

// Restarts both envelopes, the fade-out, key-off, auto-vibrato and tremor for a new instrument, on
// top of the sample's default volume and panning.
void track_reset(Track& track, const Sample& sample) {
    track_set_volume(track, sample.default_volume);
    track.panning = static_cast<int32_t>(sample.default_panning);
    track.volume_envelope.level = 64;
    track.volume_envelope.point = 0;
    track.volume_envelope.tick = 0;
    track.volume_envelope.step = 0;
    track.panning_envelope.level = 32;
    track.panning_envelope.point = 0;
    track.panning_envelope.tick = 0;
    track.panning_envelope.step = 0;
    track.key_off = 0;
    track.fade_volume = 65536;
    track.volume_envelope.stopped = 0;
    track.panning_envelope.stopped = 0;
    track.auto_vibrato_sweep = 0;
    track.auto_vibrato_position = 0;
    // Waveform values above 3 keep their phase across new instruments.
    if ((track.wave_control & 0x0F) <= waveform_random) track.vibrato_position = 0;
    if ((track.wave_control >> 4) <= waveform_random) track.tremolo_position = 0;
    track.tremor_position = 0;
    track.tremor_muted = 0;
    track.update_flags |= update_volume | update_panning;
}

// Unlike track_reset, keeps the envelopes, key-off and fade-out running, which is what lets a
// keyed-off note fade on.
void track_default_volume(Track& track, const Sample& sample) {
    track_set_volume(track, sample.default_volume);
    track.panning = static_cast<int32_t>(sample.default_panning);
    track.update_flags |= update_volume | update_panning;
}

void track_key_off(Track& track, const Instrument& instrument) {
    track.key_off = 1;
    // Without a volume envelope nothing would fade the note: it falls
    // silent at once, as a volume of 0 that later volume commands undo.
    if (!(instrument.volume_envelope.flags & envelope_on)) track_set_volume(track, 0);
}

void track_tone_porta(Track& track) {
    // Moves the period toward the target by four times porta_speed without overshooting: from 1000
    // toward 990 at speed 4, a step of 16 stops at 990.
    const int32_t speed = track.porta_speed * 4;
    if (track.period < track.porta_target) {
        track.period = track.period + speed > track.porta_target ? track.porta_target : track.period + speed;
    } else if (track.period > track.porta_target) {
        track.period = track.period - speed < track.porta_target ? track.porta_target : track.period - speed;
    }
    track.update_flags |= update_frequency;
}

void track_vibrato(Track& track) {
    const int32_t position = track.vibrato_position;
    // Square and random keep w at 255.
    int32_t w = 255;
    switch (track.wave_control & 3) {
        case waveform_sine: w = wave_sine(position); break;
        case waveform_ramp: w = wave_ramp(position); break;
        default: break;  // square; random plays as a square too
    }
    // The division by 128 comes before the multiply by 4, so sine 255 with depth 8 gives 15 x 4 =
    // 60; a negative phase raises the period by that much, a positive phase lowers it.
    const int32_t offset = ((w * track.vibrato_depth) / 128) * 4;
    track.period_delta = position < 0 ? offset : -offset;
    track.update_flags |= update_frequency;
}

void track_vibrato_with_advance(Track& track) {
    // The offset uses the phase before this tick's advance.
    track_vibrato(track);
    track.vibrato_position = advance_phase(track.vibrato_position, track.vibrato_speed);
}

// Runs on the later ticks only: a row's first tick hears the offset the
// last tick left, and after the tremolo's last row it stays until the volume
// is set or slid again.
void track_tremolo(Track& track) {
    const int32_t position = track.tremolo_position;
    int32_t w = 255;
    switch ((track.wave_control >> 4) & 3) {
        case waveform_sine: case waveform_random: w = wave_sine(position); break;
        // The ramp turns over with the vibrato's phase, not its own.
        case waveform_ramp: w = wave_ramp(track.vibrato_position < 0 ? -32 + (position & 31) : position & 31); break;
        default: break;  // square
    }
    // The offset is clamped so the volume plus the offset stays in 0..64: volume 60, w 255 and
    // depth 4 would give 15 but is held to 4.
    int32_t delta = (w * track.tremolo_depth) / 64;
    if (position >= 0) {
        if (track.volume + delta > 64) delta = 64 - track.volume;
    } else {
        if (track.volume - delta < 0) delta = track.volume;
        delta = -delta;
    }
    track.volume_delta = delta;
    track.tremolo_position = advance_phase(track.tremolo_position, track.tremolo_speed);
    track.update_flags |= update_volume;
}

void track_tremor(Track& track) {
    // Bit 7 holds whether the note is sounding and the low 7 bits the ticks left in that state;
    // when the count runs out the state flips and reloads from tremor_on or tremor_off, less one,
    // never below 0.
    bool on = (track.tremor_position & 0x80) != 0;
    int32_t left = (track.tremor_position & 0x7F) - 1;
    if (left < 0) {
        on = !on;
        left = (on ? track.tremor_on : track.tremor_off) - 1;
        if (left < 0) left = 0;
    }
    track.tremor_position = static_cast<uint8_t>((on ? 0x80 : 0) | (left & 0x7F));
    track.tremor_muted = on ? 0 : 1;
    if (on) track.volume_delta = 0;
    track.update_flags |= update_volume;
}

void track_tremor_silence(Track& track) {
    // Only the offset cancels the volume, so track.volume survives the mute and sounds again once
    // tremor lets go.
    if (track.tremor_muted) track.volume_delta = -track.volume;
}

void track_volume_slide(Track& track) {
    // Goes through track_set_volume, so a slide also clears any tremolo offset and tremor mute.
    track_set_volume(track, nibble_slide(track.volume, track.volume_slide, 64));
}

// ---------------------------------------------------------------------------
// The volume column, by its high nibble.

namespace {

using ColumnStep = void (*)(Track& track, int32_t y);

void column_set_volume(Track& track, int32_t y) { track_set_volume(track, y); }

void column_volume_down(Track& track, int32_t y) {
    track_set_volume(track, track.volume - y < 0 ? 0 : track.volume - y);
}

void column_volume_up(Track& track, int32_t y) {
    track_set_volume(track, track.volume + y > 64 ? 64 : track.volume + y);
}

// The raw nibble is stored; track_vibrato_with_advance adds it to the phase each time it runs.
void column_vibrato_speed(Track& track, int32_t y) { track.vibrato_speed = static_cast<uint8_t>(y); }

// B0 keeps the depth it had.
void column_vibrato_depth(Track& track, int32_t y) {
    if (y != 0) track.vibrato_depth = static_cast<uint8_t>(y);
}

void column_vibrato(Track& track, int32_t y) {
    column_vibrato_depth(track, y);
    track_vibrato_with_advance(track);
}

void column_set_panning(Track& track, int32_t y) {
    // Sixteen steps of 16 reach at most 240, never 255.
    track.panning = y * 16;
    track.update_flags |= update_panning;
}

// D0 slides all the way left at once.
void column_panning_left(Track& track, int32_t y) {
    track.panning = y == 0 || track.panning < y ? 0 : track.panning - y;
    track.update_flags |= update_panning;
}

void column_panning_right(Track& track, int32_t y) {
    // Stops at 255; the left slide likewise stops at 0 when y is larger than the panning.
    track.panning = track.panning + y > 255 ? 255 : track.panning + y;
    track.update_flags |= update_panning;
}

void column_tone_porta_setup(Track& track, int32_t y) {
    // The nibble is scaled by 16, so y 2 gives speed 32 and a step of 128 per tick in
    // track_tone_porta; y 0 keeps the previous speed. Clearing the trigger makes the row's note a
    // target to slide to rather than a new strike.
    if (y != 0) track.porta_speed = static_cast<uint8_t>(y * 16);
    track.porta_target = track.note_period;
    track.update_flags &= static_cast<uint8_t>(~update_trigger);
}

void column_tone_porta(Track& track, int32_t) { track_tone_porta(track); }

using ColumnTable = std::array<ColumnStep, 16>;

// Values 0x10..0x50 set the volume (0..64); the slides 6x, 7x, Dx and Ex
// run on the ticks after the first.
constexpr ColumnTable first_tick_column = [] {
    // Entries left unset are null and do nothing.
    ColumnTable t{};
    t[vc_fine_volume_down] = column_volume_down;
    t[vc_fine_volume_up] = column_volume_up;
    t[vc_vibrato_speed] = column_vibrato_speed;
    t[vc_vibrato] = column_vibrato_depth;
    t[vc_panning] = column_set_panning;
    t[vc_tone_porta] = column_tone_porta_setup;
    return t;
}();

constexpr ColumnTable later_tick_column = [] {
    ColumnTable t{};
    t[vc_volume_down] = column_volume_down;
    t[vc_volume_up] = column_volume_up;
    t[vc_vibrato] = column_vibrato;
    t[vc_panning_left] = column_panning_left;
    t[vc_panning_right] = column_panning_right;
    t[vc_tone_porta] = column_tone_porta;
    return t;
}();

}  // namespace

void track_volume_column_first(Track& track, uint8_t value) {
    const int32_t x = value >> 4;
    // Volumes the subtraction puts above 64 are dropped without changing anything.
    if (x >= vc_set_volume_first && x <= vc_set_volume_last) {
        const int32_t volume = value - (vc_set_volume_first << 4);
        if (volume <= 64) column_set_volume(track, volume);
        return;
    }
    const ColumnStep step = first_tick_column[static_cast<size_t>(x)];
    if (step != nullptr) step(track, value & 0x0F);
}

void track_volume_column_later(Track& track, uint8_t value) {
    // Only the high nibble picks the step; entries left null do nothing on the later ticks.
    const ColumnStep step = later_tick_column[static_cast<size_t>(value >> 4)];
    if (step != nullptr) step(track, value & 0x0F);
}
