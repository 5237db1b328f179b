// The first-tick half of the effects: memories, values set at once, jumps in
// the song, and what the later ticks need prepared.
#include <array>

#include "tracks.h"

namespace {

struct FirstTick {
    Player& player;
    Track& track;
    const Cell& cell;
    const TrackSound& sound;
    RowMarks& marks;
    uint8_t p;  // parameter
    uint8_t x;  // its high nibble
    uint8_t y;  // its low nibble
};

void clear_flags(Track& track, uint8_t bits) {
    track.update_flags &= static_cast<uint8_t>(~bits);
}

void first_porta_up(FirstTick& t) {
    if (t.p != 0) t.track.porta_up_speed = t.p;
}

void first_porta_down(FirstTick& t) {
    if (t.p != 0) t.track.porta_down_speed = t.p;
}

void first_tone_porta(FirstTick& t) {
    if (t.p != 0) t.track.porta_speed = t.p;
    t.track.porta_target = t.track.note_period;
    clear_flags(t.track, update_frequency | update_trigger);
}

void first_vibrato(FirstTick& t) {
    if (t.x != 0) t.track.vibrato_speed = t.x;
    if (t.y != 0) t.track.vibrato_depth = t.y;
    track_vibrato(t.track);
}

void first_tone_porta_slide(FirstTick& t) {
    t.track.porta_target = t.track.note_period;
    if (t.p != 0) t.track.volume_slide = t.p;
    clear_flags(t.track, update_frequency | update_trigger);
}

void first_vibrato_slide(FirstTick& t) {
    if (t.p != 0) t.track.volume_slide = t.p;
    track_vibrato(t.track);
}

void first_tremolo(FirstTick& t) {
    if (t.x != 0) t.track.tremolo_speed = t.x;
    if (t.y != 0) t.track.tremolo_depth = t.y;
}

void first_set_panning(FirstTick& t) {
    t.track.panning = t.p;
    t.track.update_flags |= update_panning;
}

// Only a note struck on the row starts later; without one the parameter is
// kept for the next 900. From the end of the sample (its loop's end when
// it loops) on, the note is struck silent.
void first_sample_offset(FirstTick& t) {
    Track& ch = t.track;
    if (t.p != 0) ch.sample_offset = t.p;
    if (!(ch.update_flags & update_trigger)) return;
    const uint64_t offset = static_cast<uint64_t>(ch.sample_offset) * 256;
    const uint64_t loop_end = static_cast<uint64_t>(t.sound.sample->loop_start) + t.sound.sample->loop_length;
    if (offset < loop_end) ch.pending_offset = static_cast<uint32_t>(offset);
    else t.marks.silent_start = 1;
}

void first_volume_slide(FirstTick& t) {
    if (t.p != 0) t.track.volume_slide = t.p;
}

void first_position_jump(FirstTick& t) {
    t.marks.jump_order = t.p >= t.player.module->song_length ? 0 : t.p;
    t.marks.pattern_jump = 1;
    t.marks.jump_row = 0;
    t.player.break_row = 0;
}

void first_set_volume(FirstTick& t) { track_set_volume(t.track, t.p); }

void first_pattern_break(FirstTick& t) {
    const int32_t row = t.x * 10 + t.y;
    t.marks.jump_row = row > 63 ? 0 : row;
    t.marks.pattern_jump = 1;
    t.player.break_row = 0;
}

void first_speed(FirstTick& t) {
    // F00 changes nothing, as the trackers of the time play it.
    if (t.p == 0) return;
    if (t.p <= 31) t.player.speed = t.p;
    else player_set_bpm(t.player, t.p);
}

void first_global_volume(FirstTick& t) {
    t.player.global_volume = t.p > 64 ? 64 : t.p;
    t.track.update_flags |= update_volume;
}

void first_global_volume_slide(FirstTick& t) {
    if (t.p != 0) t.player.global_volume_slide = t.p;
}

void first_envelope_position(FirstTick& t) {
    const Envelope& envelope = t.sound.instrument->volume_envelope;
    if (envelope.flags & envelope_on) envelope_set_position(t.track, envelope, t.p);
}

void first_panning_slide(FirstTick& t) {
    if (t.p == 0) return;
    t.track.panning_slide = t.p;
    t.track.update_flags |= update_panning;
}

void first_multi_retrigger(FirstTick& t) {
    if (t.p != 0) {
        t.track.retrig_volume = t.x;
        t.track.retrig_interval = t.y;
    }
    track_multi_retrigger(t.track);
}

// The tremor counts on the later ticks only; T00 keeps the last times.
void first_tremor(FirstTick& t) {
    if (t.p == 0) return;
    t.track.tremor_on = static_cast<uint8_t>(t.x + 1);
    t.track.tremor_off = static_cast<uint8_t>(t.y + 1);
}

void first_extra_fine_porta(FirstTick& t) {
    Track& ch = t.track;
    if (t.x == xf_porta_up) {
        if (t.y != 0) ch.xfine_porta_up = t.y;
        ch.period = drift_clamp(static_cast<int64_t>(ch.period) - ch.xfine_porta_up);
    } else if (t.x == xf_porta_down) {
        if (t.y != 0) ch.xfine_porta_down = t.y;
        ch.period = drift_clamp(static_cast<int64_t>(ch.period) + ch.xfine_porta_down);
    }
}

// ---------------------------------------------------------------------------
// Exy on the first tick.

void extended_fine_porta_up(FirstTick& t) {
    Track& ch = t.track;
    if (t.y != 0) ch.fine_porta_up = t.y;
    ch.period = drift_clamp(static_cast<int64_t>(ch.period) - ch.fine_porta_up * 4);
}

void extended_fine_porta_down(FirstTick& t) {
    Track& ch = t.track;
    if (t.y != 0) ch.fine_porta_down = t.y;
    ch.period = drift_clamp(static_cast<int64_t>(ch.period) + ch.fine_porta_down * 4);
}

void extended_vibrato_waveform(FirstTick& t) {
    t.track.wave_control = static_cast<uint8_t>((t.track.wave_control & 0xF0) | t.y);
}

// The sample's finetune changes for every later note played with it, on any
// track: in this player's copy, the module stays as loaded.
void extended_finetune(FirstTick& t) { *t.sound.finetune = static_cast<int8_t>(t.y); }

// The loop start stays with the track across patterns; a jump back also
// sets where the next pattern starts (see Player::break_row), a break or
// jump on the row included, unless a later track's sets it over again.
void extended_pattern_loop(FirstTick& t) {
    Track& ch = t.track;
    if (t.y == 0) {
        ch.loop_row = t.player.row;
        return;
    }
    ch.loop_count = ch.loop_count == 0 ? t.y : ch.loop_count - 1;
    if (ch.loop_count == 0) return;
    t.player.break_row = ch.loop_row;
    t.marks.jump_row = ch.loop_row;
    t.marks.loop_jump = 1;
}

// E90 strikes the note again on the row's first tick.
void extended_retrigger(FirstTick& t) {
    if (t.y == 0) t.track.update_flags |= update_frequency | update_volume | update_trigger;
}

// EC0 cuts at once.
void extended_note_cut(FirstTick& t) {
    if (t.y == 0) track_set_volume(t.track, 0);
}

void extended_tremolo_waveform(FirstTick& t) {
    t.track.wave_control = static_cast<uint8_t>((t.track.wave_control & 0x0F) | (t.y << 4));
}

void extended_set_panning(FirstTick& t) {
    t.track.panning = t.y * 16;
    t.track.update_flags |= update_panning;
}

void extended_fine_volume_up(FirstTick& t) {
    Track& ch = t.track;
    if (t.y != 0) ch.fine_volume_slide = t.y;
    track_set_volume(ch, ch.volume + ch.fine_volume_slide > 64 ? 64 : ch.volume + ch.fine_volume_slide);
}

void extended_fine_volume_down(FirstTick& t) {
    Track& ch = t.track;
    if (t.y != 0) ch.fine_volume_slide = t.y;
    track_set_volume(ch, ch.volume - ch.fine_volume_slide < 0 ? 0 : ch.volume - ch.fine_volume_slide);
}

// The delayed note keeps the old sound until its tick; the new note number,
// instrument, envelope and fade state stay set.
void extended_note_delay(FirstTick& t) {
    Track& ch = t.track;
    ch.volume = t.marks.kept_volume;
    ch.volume_delta = t.marks.kept_volume_delta;
    ch.period = t.marks.kept_period;
    ch.panning = t.marks.kept_panning;
    clear_flags(ch, update_frequency | update_volume | update_panning | update_trigger);
}

// Counted in rows: a speed set on the row, before or after, lasts for each
// repeat. Of several on one row the last track's counts.
void extended_pattern_delay(FirstTick& t) { t.player.row_repeats = t.y; }

using FirstTickEffect = void (*)(FirstTick&);
using ExtendedTable = std::array<FirstTickEffect, 16>;

// Indexed by x of Exy; null: nothing on the first tick.
constexpr ExtendedTable extended_effects = [] {
    ExtendedTable t{};
    t[ex_fine_porta_up] = extended_fine_porta_up;
    t[ex_fine_porta_down] = extended_fine_porta_down;
    t[ex_vibrato_waveform] = extended_vibrato_waveform;
    t[ex_finetune] = extended_finetune;
    t[ex_pattern_loop] = extended_pattern_loop;
    t[ex_tremolo_waveform] = extended_tremolo_waveform;
    t[ex_panning] = extended_set_panning;
    t[ex_retrigger] = extended_retrigger;
    t[ex_fine_volume_up] = extended_fine_volume_up;
    t[ex_fine_volume_down] = extended_fine_volume_down;
    t[ex_note_cut] = extended_note_cut;
    t[ex_note_delay] = extended_note_delay;
    t[ex_pattern_delay] = extended_pattern_delay;
    return t;
}();

void first_extended(FirstTick& t) {
    const FirstTickEffect effect = extended_effects[t.x];
    if (effect != nullptr) effect(t);
}

using EffectTable = std::array<FirstTickEffect, effect_count>;

// Indexed by effect number; null: nothing on the first tick (the arpeggio
// runs on the later ticks, the row processing keys off for K00).
constexpr EffectTable first_tick_effects = [] {
    EffectTable t{};
    t[fx_porta_up] = first_porta_up;
    t[fx_porta_down] = first_porta_down;
    t[fx_tone_porta] = first_tone_porta;
    t[fx_vibrato] = first_vibrato;
    t[fx_porta_slide] = first_tone_porta_slide;
    t[fx_vibrato_slide] = first_vibrato_slide;
    t[fx_tremolo] = first_tremolo;
    t[fx_panning] = first_set_panning;
    t[fx_offset] = first_sample_offset;
    t[fx_volume_slide] = first_volume_slide;
    t[fx_jump] = first_position_jump;
    t[fx_volume] = first_set_volume;
    t[fx_break] = first_pattern_break;
    t[fx_extended] = first_extended;
    t[fx_speed] = first_speed;
    t[fx_global_volume] = first_global_volume;
    t[fx_global_slide] = first_global_volume_slide;
    t[fx_envelope_position] = first_envelope_position;
    t[fx_panning_slide] = first_panning_slide;
    t[fx_retrigger] = first_multi_retrigger;
    t[fx_tremor] = first_tremor;
    t[fx_extra_fine] = first_extra_fine_porta;
    return t;
}();

}  // namespace

void track_first_tick_effect(Player& player, Track& track, const Cell& cell, const TrackSound& sound,
                             RowMarks& marks) {
    if (cell.effect >= effect_count || first_tick_effects[cell.effect] == nullptr) return;
    FirstTick t{player, track, cell, sound, marks, cell.param, static_cast<uint8_t>(cell.param >> 4),
                static_cast<uint8_t>(cell.param & 0x0F)};
    first_tick_effects[cell.effect](t);
}
