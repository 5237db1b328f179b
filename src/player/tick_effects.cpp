// The running half of the effects: every tick of a row but the first.
#include <cmath>
#include <cstdlib>

#include "output.h"
#include "tracks.h"

// ---------------------------------------------------------------------------
// Waveforms and the effect steps the first tick shares.

namespace {

int32_t sine_of(int32_t position) {
    return static_cast<int32_t>(std::fabs(std::sin(position * 2 * 3.141592 * 0.015625)) * 256);
}

// Every phase an 8-bit position can hold, worked out once.
struct SineTable {
    int32_t values[256];
    SineTable() {
        for (int32_t i = 0; i < 256; i++) values[i] = sine_of(i - 128);
    }
};

}  // namespace

int32_t wave_sine(int32_t position) {
    static const SineTable table;
    return position >= -128 && position <= 127 ? table.values[position + 128] : sine_of(position);
}

int32_t wave_ramp(int32_t position) {
    const int32_t w = (position & 31) * 8;
    return position < 0 ? 255 - w : w;
}

void channel_tone_porta(Channel& channel) {
    const int32_t speed = channel.porta_speed * 4;
    if (channel.period < channel.porta_target) {
        channel.period = channel.period + speed > channel.porta_target ? channel.porta_target
                                                                        : channel.period + speed;
    } else if (channel.period > channel.porta_target) {
        channel.period = channel.period - speed < channel.porta_target ? channel.porta_target
                                                                        : channel.period - speed;
    }
    channel.update_flags |= update_frequency;
}

void channel_vibrato(Channel& channel) {
    const int32_t position = channel.vibrato_position;
    int32_t w = 255;
    switch (channel.wave_control & 3) {
        case 0: w = wave_sine(position); break;
        case 1: w = wave_ramp(position); break;
        default: break;  // square
    }
    const int32_t offset = ((w * channel.vibrato_depth) / 128) * 4;
    channel.period_delta = position < 0 ? offset : -offset;
    channel.update_flags |= update_frequency;
}

namespace {

// Phase step of vibrato and tremolo: 8-bit, wrapping over -32..31.
int8_t advance_phase(int8_t position, uint8_t speed) {
    int32_t next = static_cast<int8_t>(static_cast<uint8_t>(position + speed));
    if (next > 31) next -= 64;
    return static_cast<int8_t>(next);
}

}  // namespace

void channel_tremolo(Channel& channel) {
    const int32_t position = channel.tremolo_position;
    int32_t w = 255;
    switch ((channel.wave_control >> 4) & 3) {
        case 0: case 3: w = wave_sine(position); break;
        case 1: w = wave_ramp(position); break;
        default: break;  // square
    }
    int32_t delta = (w * channel.tremolo_depth) / 64;
    if (position >= 0) {
        if (channel.volume + delta > 64) delta = 64 - channel.volume;
    } else {
        if (channel.volume - delta < 0) delta = channel.volume;
        delta = -delta;
    }
    channel.volume_delta = delta;
    channel.tremolo_position = advance_phase(channel.tremolo_position, channel.tremolo_speed);
    channel.update_flags |= update_volume;
}

void channel_tremor(Channel& channel) {
    if (channel.tremor_position >= channel.tremor_on) channel.volume_delta = -channel.volume;
    channel.tremor_position = static_cast<uint8_t>(channel.tremor_position + 1);
    if (channel.tremor_position >= channel.tremor_on + channel.tremor_off) channel.tremor_position = 0;
    channel.update_flags |= update_volume;
}

void channel_volume_slide(Channel& channel) {
    channel.volume = nibble_slide(channel.volume, channel.volume_slide, 64);
    channel.update_flags |= update_volume;
}

// ---------------------------------------------------------------------------
// One track on one tick after the first.

namespace {

struct TickTrack {
    Song& song;
    Channel& channel;
    Note& cell;
    Sample& sample;
    int32_t x;  // high nibble of the parameter
    int32_t y;  // low nibble
};

void vibrato_with_advance(Channel& channel) {
    channel_vibrato(channel);
    channel.vibrato_position = advance_phase(channel.vibrato_position, channel.vibrato_speed);
}

void volume_column_tick(Channel& channel, uint8_t value) {
    if (volume_column_slide(channel, value)) return;
    switch (value >> 4) {
        case 0xB:
            channel.vibrato_depth = static_cast<uint8_t>(value & 0x0F);
            vibrato_with_advance(channel);
            break;
        case 0xF: channel_tone_porta(channel); break;
        default: break;
    }
}

void tick_arpeggio(TickTrack& t) {
    if (t.cell.param == 0) return;
    const int32_t step = t.song.tick % 3;
    const int32_t n = step == 0 ? 0 : (step == 1 ? t.x : t.y);
    Channel& ch = t.channel;
    if (t.song.song_flags & 1) {
        ch.period_delta = n * 64;
    } else {
        ch.period_delta = amiga_period(ch.real_note + n, t.sample.finetune) -
                          amiga_period(ch.real_note, t.sample.finetune);
    }
    ch.update_flags |= update_frequency;
}

void tick_porta_up(TickTrack& t) {
    Channel& ch = t.channel;
    ch.period_delta = 0;
    ch.period -= ch.porta_up_speed * 4;
    if (ch.period <= 55) ch.period = 56;
    ch.update_flags |= update_frequency;
}

void tick_porta_down(TickTrack& t) {
    Channel& ch = t.channel;
    ch.period_delta = 0;
    ch.period = drift_clamp(static_cast<int64_t>(ch.period) + ch.porta_down_speed * 4);
    ch.update_flags |= update_frequency;
}

void tick_tone_porta(TickTrack& t) {
    t.channel.period_delta = 0;
    channel_tone_porta(t.channel);
}

void tick_vibrato(TickTrack& t) { vibrato_with_advance(t.channel); }

void tick_tone_porta_slide(TickTrack& t) {
    t.channel.period_delta = 0;
    channel_tone_porta(t.channel);
    channel_volume_slide(t.channel);
}

void tick_vibrato_slide(TickTrack& t) {
    vibrato_with_advance(t.channel);
    channel_volume_slide(t.channel);
}

void tick_tremolo(TickTrack& t) { channel_tremolo(t.channel); }

void tick_volume_slide(TickTrack& t) { channel_volume_slide(t.channel); }

void tick_retrigger_e9(TickTrack& t) {
    if (t.y != 0 && t.song.tick % t.y == 0) {
        t.channel.update_flags |= update_frequency | update_volume | update_trigger;
    }
}

void tick_note_cut(TickTrack& t) {
    if (t.song.tick != t.y) return;
    t.channel.volume = 0;
    t.channel.update_flags |= update_volume;
}

void tick_note_delay(TickTrack& t) {
    Channel& ch = t.channel;
    if (t.song.tick != t.y) {
        // Until its tick comes the delayed note leaves the voice alone.
        ch.update_flags &= static_cast<uint8_t>(
            ~(update_frequency | update_volume | update_panning | update_trigger));
        return;
    }
    channel_reset(ch, t.sample);
    ch.period = ch.note_period;
    ch.update_flags |= update_frequency;
    if (t.cell.volume_column != 0) channel_volume_column(ch, t.cell.volume_column);
    ch.update_flags |= update_trigger;
}

void tick_extended(TickTrack& t) {
    switch (t.x) {
        case 0x9: tick_retrigger_e9(t); break;
        case 0xC: tick_note_cut(t); break;
        case 0xD: tick_note_delay(t); break;
        default: break;
    }
}

void tick_global_volume_slide(TickTrack& t) {
    Song& song = t.song;
    song.global_volume = nibble_slide(song.global_volume, song.global_volume_slide, 64);
}

void tick_panning_slide(TickTrack& t) {
    Channel& ch = t.channel;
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

void tick_multi_retrigger(TickTrack& t) {
    Channel& ch = t.channel;
    if (ch.retrig_interval == 0 || t.song.tick % ch.retrig_interval != 0) return;
    if (ch.retrig_volume != 0) {
        int32_t volume = retrigger_volume(ch.volume, ch.retrig_volume);
        if (volume > 64) volume = 64;
        if (volume < 0) volume = 0;
        ch.volume = volume;
        ch.update_flags |= update_volume;
    }
    ch.update_flags |= update_trigger;
}

void tick_tremor(TickTrack& t) { channel_tremor(t.channel); }

using TickEffect = void (*)(TickTrack&);

// Indexed by effect number 0..35; null: nothing after the first tick.
constexpr TickEffect tick_effects[36] = {
    tick_arpeggio,         // 0
    tick_porta_up,         // 1
    tick_porta_down,       // 2
    tick_tone_porta,       // 3
    tick_vibrato,          // 4
    tick_tone_porta_slide, // 5
    tick_vibrato_slide,    // 6
    tick_tremolo,          // 7
    nullptr, nullptr,      // 8, 9
    tick_volume_slide,     // A
    nullptr, nullptr, nullptr,  // B, C, D
    tick_extended,         // E
    nullptr, nullptr,      // F, G
    tick_global_volume_slide,   // H
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // I..O
    tick_panning_slide,    // P
    nullptr,               // Q
    tick_multi_retrigger,  // R
    nullptr,               // S
    tick_tremor,           // T
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // U..Z
};

void update_track(Song& song, Channel& channel, Note& cell) {
    const TrackSound sound = track_sound(song, channel);
    Instrument& instrument = *sound.instrument;

    channel.volume_delta = 0;
    channel.period_delta = 0;
    channel.update_flags = 0;
    if ((instrument.vol_env_flags & 1) && !channel.vol_env_stopped) {
        envelope_step(channel, instrument, Envelope::volume);
    }
    if ((instrument.pan_env_flags & 1) && !channel.pan_env_stopped) {
        envelope_step(channel, instrument, Envelope::panning);
    }
    if (channel.key_off) channel_fade_out(channel, instrument);

    volume_column_tick(channel, cell.volume_column);
    if (cell.effect < 36 && tick_effects[cell.effect] != nullptr) {
        TickTrack track{song, channel, cell, *sound.sample, cell.param >> 4, cell.param & 0x0F};
        tick_effects[cell.effect](track);
    }

    channel_auto_vibrato(channel, instrument);
    channel_update_voice(channel, *sound.sample, song);
}

}  // namespace

void player_update_effects(Song& song) {
    Note* cells = song_row_cells(song);
    if (cells == nullptr) return;
    const int32_t tracks = song_track_count(song);
    for (int32_t c = 0; c < tracks; c++) update_track(song, channels[c], cells[c]);
}
