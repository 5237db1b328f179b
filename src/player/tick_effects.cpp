// The running half of the effects: every tick of a row but the first.
#include <array>

#include "tracks.h"

// ---------------------------------------------------------------------------
// One track on one tick after the first.

namespace {

struct TickTrack {
    Player& player;
    Track& track;
    const Cell& cell;
    const TrackSound& sound;
    int32_t x;  // high nibble of the parameter
    int32_t y;  // low nibble
};

// The tick within the row (a row a pattern delay repeats counts again).
int32_t tick_in_row(const Player& player) {
    return player.speed > 0 ? player.tick % player.speed : player.tick;
}

// The arpeggio's note follows the ticks left in the row, as FastTracker 2
// counts them down: left % 3 of 1 adds x, 2 adds y. Its table holds 16
// steps: 16 ticks left plays the note, more adds y.
int32_t arpeggio_step(const Player& player) {
    const int32_t left = player.speed - tick_in_row(player);
    if (left > 16) return 2;
    if (left == 16) return 0;
    return left % 3;
}

void tick_arpeggio(TickTrack& t) {
    if (t.cell.param == 0) return;
    const int32_t step = arpeggio_step(t.player);
    const int32_t n = step == 0 ? 0 : (step == 1 ? t.x : t.y);
    Track& ch = t.track;
    if (module_linear_frequencies(*t.player.module)) {
        ch.period_delta = n * 64;
    } else {
        ch.period_delta = amiga_period(ch.real_note, *t.sound.finetune) -
                          amiga_period(ch.real_note + n, *t.sound.finetune);
    }
    ch.update_flags |= update_frequency;
}

void tick_porta_up(TickTrack& t) {
    Track& ch = t.track;
    ch.period_delta = 0;
    ch.period -= ch.porta_up_speed * 4;
    if (ch.period <= 55) ch.period = 56;
    ch.update_flags |= update_frequency;
}

void tick_porta_down(TickTrack& t) {
    Track& ch = t.track;
    ch.period_delta = 0;
    ch.period = drift_clamp(static_cast<int64_t>(ch.period) + ch.porta_down_speed * 4);
    ch.update_flags |= update_frequency;
}

void tick_tone_porta(TickTrack& t) {
    t.track.period_delta = 0;
    track_tone_porta(t.track);
}

void tick_vibrato(TickTrack& t) { track_vibrato_with_advance(t.track); }

void tick_tone_porta_slide(TickTrack& t) {
    t.track.period_delta = 0;
    track_tone_porta(t.track);
    track_volume_slide(t.track);
}

void tick_vibrato_slide(TickTrack& t) {
    track_vibrato_with_advance(t.track);
    track_volume_slide(t.track);
}

void tick_tremolo(TickTrack& t) { track_tremolo(t.track); }

void tick_volume_slide(TickTrack& t) { track_volume_slide(t.track); }

void tick_retrigger_e9(TickTrack& t) {
    if (t.y != 0 && tick_in_row(t.player) % t.y == 0) {
        t.track.update_flags |= update_frequency | update_volume | update_trigger;
    }
}

void tick_note_cut(TickTrack& t) {
    if (tick_in_row(t.player) == t.y) track_set_volume(t.track, 0);
}

// A row a pattern delay repeats strikes its delayed note again on each
// repeat, at the same tick of it. Without a note it strikes the last one
// again; only an instrument number sets the default volume.
void tick_note_delay(TickTrack& t) {
    Track& ch = t.track;
    if (tick_in_row(t.player) != t.y) {
        // Until its tick comes the delayed note leaves the voice alone.
        ch.update_flags &= static_cast<uint8_t>(
            ~(update_frequency | update_volume | update_panning | update_trigger));
        return;
    }
    if (t.cell.instrument != 0) track_reset(ch, *t.sound.sample);
    ch.period = ch.note_period;
    ch.update_flags |= update_frequency;
    if (t.cell.volume_column != 0) track_volume_column_first(ch, t.cell.volume_column);
    ch.update_flags |= update_trigger;
}

using TickEffect = void (*)(TickTrack&);

using ExtendedTable = std::array<TickEffect, 16>;

// Indexed by x of Exy; null: nothing after the first tick.
constexpr ExtendedTable extended_tick_effects = [] {
    ExtendedTable t{};
    t[ex_retrigger] = tick_retrigger_e9;
    t[ex_note_cut] = tick_note_cut;
    t[ex_note_delay] = tick_note_delay;
    return t;
}();

void tick_extended(TickTrack& t) {
    const TickEffect effect = extended_tick_effects[static_cast<size_t>(t.x)];
    if (effect != nullptr) effect(t);
}

void tick_global_volume_slide(TickTrack& t) {
    Player& player = t.player;
    player.global_volume = nibble_slide(player.global_volume, player.global_volume_slide, 64);
}

void tick_panning_slide(TickTrack& t) {
    Track& ch = t.track;
    ch.panning = nibble_slide(ch.panning, ch.panning_slide, 255);
    ch.update_flags |= update_panning;
}

// New volume for a retrigger volume code 0..15.
int32_t retrigger_volume(int32_t volume, int32_t code) {
    switch (code) {
        case 1: return volume - 1;
        case 2: return volume - 2;
        case 3: return volume - 4;
        case 4: return volume - 8;
        case 5: return volume - 16;
        case 6: return (2 * volume) / 3;
        case 7: return volume >> 1;
        case 9: return volume + 1;
        case 10: return volume + 2;
        case 11: return volume + 4;
        case 12: return volume + 8;
        case 13: return volume + 16;
        case 14: return (3 * volume) / 2;
        case 15: return 2 * volume;
        default: return volume;
    }
}

}  // namespace

void track_multi_retrigger(Track& ch) {
    if (ch.retrig_interval == 0) return;
    ch.retrig_count = static_cast<uint8_t>(ch.retrig_count + 1);
    if (ch.retrig_count < ch.retrig_interval) return;
    ch.retrig_count = 0;
    // A note struck on this tick is the retrigger itself.
    if (ch.update_flags & update_trigger) return;
    int32_t volume = retrigger_volume(ch.volume, ch.retrig_volume);
    if (volume > 64) volume = 64;
    if (volume < 0) volume = 0;
    track_set_volume(ch, volume);
    ch.update_flags |= update_trigger;
}

namespace {

void tick_multi_retrigger(TickTrack& t) { track_multi_retrigger(t.track); }

void tick_tremor(TickTrack& t) { track_tremor(t.track); }


using EffectTable = std::array<TickEffect, effect_count>;

// Indexed by effect number; null: nothing after the first tick (Kxx is
// keyed off before the envelopes, in update_track).
constexpr EffectTable tick_effects = [] {
    EffectTable t{};
    t[fx_arpeggio] = tick_arpeggio;
    t[fx_porta_up] = tick_porta_up;
    t[fx_porta_down] = tick_porta_down;
    t[fx_tone_porta] = tick_tone_porta;
    t[fx_vibrato] = tick_vibrato;
    t[fx_porta_slide] = tick_tone_porta_slide;
    t[fx_vibrato_slide] = tick_vibrato_slide;
    t[fx_tremolo] = tick_tremolo;
    t[fx_volume_slide] = tick_volume_slide;
    t[fx_extended] = tick_extended;
    t[fx_global_slide] = tick_global_volume_slide;
    t[fx_panning_slide] = tick_panning_slide;
    t[fx_retrigger] = tick_multi_retrigger;
    t[fx_tremor] = tick_tremor;
    return t;
}();

void update_track(Player& player, Track& track, const Cell& cell, const TrackHook& hook) {
    const TrackSound sound = track_sound(player, track);
    const Instrument& instrument = *sound.instrument;

    track.period_delta = 0;
    track.update_flags = 0;
    // Kxx: the key-off on tick xx of the row (K00 on the first, by the row),
    // before this tick's envelope and fade-out steps.
    if (cell.effect == fx_key_off && tick_in_row(player) == cell.param) track_key_off(track, instrument);
    if ((instrument.volume_envelope.flags & envelope_on) && !track.volume_envelope.stopped) {
        envelope_step(track, instrument.volume_envelope, track.volume_envelope, update_volume);
    }
    if ((instrument.panning_envelope.flags & envelope_on) && !track.panning_envelope.stopped) {
        envelope_step(track, instrument.panning_envelope, track.panning_envelope, update_panning);
    }
    if (track.key_off) track_fade_out(track, instrument);

    track_volume_column_later(track, cell.volume_column);
    if (cell.effect < effect_count && tick_effects[cell.effect] != nullptr) {
        TickTrack t{player, track, cell, sound, cell.param >> 4, cell.param & 0x0F};
        tick_effects[cell.effect](t);
    }

    track_tremor_silence(track);
    track_auto_vibrato(track, instrument);
    track_hand_over(player, track, *sound.sample, hook);
}

}  // namespace

void player_update_effects(Player& player, const TrackHook& hook) {
    const Cell* cells = player_row_cells(player);
    if (cells == nullptr) return;
    const int32_t tracks = player_track_count(player);
    for (int32_t c = 0; c < tracks; c++) update_track(player, player.tracks[c], cells[c], hook);
}
