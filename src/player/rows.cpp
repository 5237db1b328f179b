// The tick driver and the first tick of a row: cells, instruments, periods,
// triggers, the volume column and the tempo.
#include <cmath>
#include <cstdlib>

#include "output.h"
#include "tracks.h"

// ---------------------------------------------------------------------------
// Where things are.

Pattern* song_pattern(Song& song, int32_t order) {
    if (order < 0 || order >= 256 || song.patterns == nullptr) return nullptr;
    const int32_t index = song.order_table[order];
    if (index >= song.pattern_count) return nullptr;
    return &song.patterns[index];
}

int32_t song_pattern_rows(Song& song, int32_t order) {
    const Pattern* pattern = song_pattern(song, order);
    if (pattern == nullptr || pattern->rows < 0) return 0;
    return pattern->rows;
}

Note* song_row_cells(Song& song) {
    Pattern* pattern = song_pattern(song, song.order);
    if (pattern == nullptr || pattern->cells == nullptr) return nullptr;
    if (song.row < 0 || song.row >= pattern->rows) return nullptr;
    return pattern->cells + static_cast<int64_t>(song.row) * song.channel_count;
}

int32_t song_track_count(const Song& song) {
    if (song.channel_count < 0) return 0;
    return song.channel_count < max_channels ? song.channel_count : max_channels;
}

TrackSound track_sound(Song& song, const Channel& channel) {
    if (channel.instrument_index >= song.instrument_count || song.instruments == nullptr) {
        dummy_sample.data = nullptr;
        return {&dummy_instrument, &dummy_sample};
    }
    Instrument* instrument = &song.instruments[channel.instrument_index];
    // A note byte above 96 has no keymap entry: it plays the silent dummy.
    if (channel.note >= 96) return {instrument, &dummy_sample};
    const uint8_t slot = instrument->keymap[channel.note];
    if (slot >= max_instrument_samples || instrument->samples[slot] == nullptr) return {instrument, &dummy_sample};
    return {instrument, instrument->samples[slot]};
}

int32_t nibble_slide(int32_t value, uint8_t param, int32_t ceiling) {
    const int32_t up = param >> 4;
    const int32_t down = param & 0x0F;
    if (up != 0) return value + up > ceiling ? ceiling : value + up;
    return value - down < 0 ? 0 : value - down;
}

bool volume_column_slide(Channel& channel, uint8_t value) {
    const int32_t y = value & 0x0F;
    switch (value >> 4) {
        case 0x6:
            channel.volume = channel.volume - y < 0 ? 0 : channel.volume - y;
            channel.update_flags |= update_volume;
            return true;
        case 0x7:
            channel.volume = channel.volume + y > 64 ? 64 : channel.volume + y;
            channel.update_flags |= update_volume;
            return true;
        case 0xD:
            channel.panning = drift_clamp(static_cast<int64_t>(channel.panning) - y);
            channel.update_flags |= update_panning;
            return true;
        case 0xE:
            channel.panning = drift_clamp(static_cast<int64_t>(channel.panning) + y);
            channel.update_flags |= update_panning;
            return true;
        default: return false;
    }
}

int32_t drift_clamp(int64_t value) {
    if (value > drift_limit) return drift_limit;
    if (value < -drift_limit) return -drift_limit;
    return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// Tempo and periods.

void song_set_bpm(Song& song, int bpm) {
    song.bpm = bpm;
    // A tempo below 1 (a file may say 0 or less) plays as the slowest one.
    const double tempo = bpm < 1 ? 1.0 : static_cast<double>(bpm);
    const double frames = ((1000.0 / (tempo * 2.0 / 5.0)) * static_cast<double>(mix_rate)) / 1000.0;
    song.samples_per_tick = frames >= 1.0 ? static_cast<int32_t>(frames) : 1;
}

namespace {

// Amiga period of a 0-based note without finetune.
int32_t amiga_base_period(int note) {
    return static_cast<int32_t>(std::pow(2.0, (132.0 - note) / 12.0) * 13.375);
}

int32_t note_period_of(const Song& song, int note, int finetune) {
    if (song.song_flags & 1) return 7680 - note * 64 - finetune / 2;
    return amiga_period(note, finetune);
}

}  // namespace

int amiga_period(int note, int finetune) {
    const int32_t period = amiga_base_period(note);
    if (finetune < 0 && note != 0) {
        return period - ((period - amiga_base_period(note - 1)) * -finetune) / 128;
    }
    return period + ((amiga_base_period(note + 1) - period) * finetune) / 128;
}

// ---------------------------------------------------------------------------
// New instrument and volume column.

void channel_reset(Channel& channel, Sample& sample) {
    channel.volume = sample.default_volume;
    channel.panning = static_cast<int32_t>(sample.default_panning);
    channel.vol_env_volume = 64;
    channel.vol_env_point = 0;
    channel.vol_env_tick = 0;
    channel.vol_env_step = 0;
    channel.pan_env_panning = 32;
    channel.pan_env_point = 0;
    channel.pan_env_tick = 0;
    channel.pan_env_step = 0;
    channel.key_off = 0;
    channel.fade_volume = 65536;
    channel.vol_env_stopped = 0;
    channel.pan_env_stopped = 0;
    channel.auto_vibrato_sweep = 0;
    channel.auto_vibrato_position = 0;
    // Waveform values above 3 keep their phase across new instruments.
    if ((channel.wave_control & 0x0F) <= 3) channel.vibrato_position = 0;
    if ((channel.wave_control >> 4) <= 3) channel.tremolo_position = 0;
    channel.tremor_position = 0;
    channel.update_flags |= update_volume | update_panning;
}

void channel_volume_column(Channel& channel, uint8_t value) {
    if (volume_column_slide(channel, value)) return;
    const int32_t y = value & 0x0F;
    switch (value >> 4) {
        case 0x1: case 0x2: case 0x3: case 0x4: case 0x5:
            if (value > 0x50) return;
            channel.volume = value - 16;
            channel.update_flags |= update_volume;
            return;
        case 0x8:
            channel.volume = channel.volume - y < 0 ? 0 : channel.volume - y;
            channel.update_flags |= update_volume;
            return;
        case 0x9:
            channel.volume = channel.volume + y > 64 ? 64 : channel.volume + y;
            channel.update_flags |= update_volume;
            return;
        case 0xA: channel.vibrato_speed = static_cast<uint8_t>(y); return;
        case 0xB: channel.vibrato_depth = static_cast<uint8_t>(y); return;
        case 0xC:
            channel.panning = y * 16;
            channel.update_flags |= update_panning;
            return;
        case 0xF:
            if (y != 0) channel.porta_speed = static_cast<uint8_t>(y * 16);
            channel.porta_target = channel.note_period;
            channel.update_flags &= static_cast<uint8_t>(~update_trigger);
            return;
        default: return;
    }
}

// ---------------------------------------------------------------------------
// The first tick of a row, one track at a time.

namespace {

bool has_note(const Note& cell) { return cell.note != 0 && cell.note != 255; }

void process_track(Song& song, Channel& channel, Note& cell, RowMarks& marks) {
    const bool porta_row = cell.effect == 3 || cell.effect == 5;
    if (cell.instrument != 0 && !porta_row) channel.instrument_index = static_cast<uint8_t>(cell.instrument - 1);
    if (has_note(cell) && !porta_row) channel.note = static_cast<uint8_t>(cell.note - 1);

    const TrackSound sound = track_sound(song, channel);
    Instrument& instrument = *sound.instrument;
    Sample& sample = *sound.sample;

    marks.kept_volume = channel.volume;
    marks.kept_period = channel.period;
    marks.kept_panning = channel.panning;

    // The last tremolo offset stays in the volume when the tremolo ends.
    if (channel.effect == 7 && cell.effect != 7) channel.volume += channel.volume_delta;
    channel.effect = cell.effect;
    channel.volume_delta = 0;
    channel.update_flags = 0;

    if (has_note(cell)) {
        channel.real_note = static_cast<uint8_t>(cell.note + sample.relative_note - 1);
        channel.note_period = note_period_of(song, channel.real_note, sample.finetune);
        if (!porta_row) channel.period = channel.note_period;
        channel.update_flags = update_trigger;
    }
    channel.period_delta = 0;
    channel.update_flags |= update_frequency | update_volume;

    if (cell.instrument != 0) channel_reset(channel, sample);
    if (cell.volume_column != 0) channel_volume_column(channel, cell.volume_column);
    if (cell.note == 255 || cell.effect == 20) channel.key_off = 1;

    if (instrument.vol_env_flags & 1) {
        if (!channel.vol_env_stopped) envelope_step(channel, instrument, Envelope::volume);
    } else if (channel.key_off) {
        // A key-off silences an instrument without volume envelope.
        channel.vol_env_volume = 0;
    }
    if ((instrument.pan_env_flags & 1) && !channel.pan_env_stopped) {
        envelope_step(channel, instrument, Envelope::panning);
    }
    if (channel.key_off) channel_fade_out(channel, instrument);

    channel_first_tick_effect(song, channel, cell, instrument, sample, marks);
    channel_auto_vibrato(channel, instrument);
    channel_update_voice(channel, sample, song);
}

}  // namespace

void player_process_row(Song& song) {
    song.next_order = -1;
    song.next_row = -1;
    RowMarks marks{};
    marks.jump_mark = 0;
    marks.loop_jump_row = -1;

    Note* cells = song_row_cells(song);
    if (cells == nullptr) return;
    const int32_t tracks = song_track_count(song);
    for (int32_t c = 0; c < tracks; c++) process_track(song, channels[c], cells[c], marks);

    if (marks.loop_jump_row != -1 && song.next_row == -1) song.next_row = marks.loop_jump_row;
}

// ---------------------------------------------------------------------------
// The tick driver.

namespace {

void take_next_position(Song& song) {
    if (song.next_order >= 0) song.order = song.next_order;
    if (song.next_row >= 0) song.row = song.next_row;
    // A break or loop into a pattern shorter than the row asked for plays
    // its first row.
    const int32_t rows = song_pattern_rows(song, song.order);
    if (rows > 0 && song.row >= rows) song.row = 0;
}

void plan_next_row(Song& song) {
    if (song.next_row != -1) return;
    song.next_row = song.row + 1;
    if (song.next_row >= song_pattern_rows(song, song.order)) {
        song.next_order = song.order + 1;
        if (song.next_order >= song.song_length) song.next_order = song.restart_position;
        song.next_row = 0;
    }
}

}  // namespace

void player_tick(Song& song) {
    if (song.tick == 0) {
        take_next_position(song);
        player_process_row(song);
        plan_next_row(song);
    } else {
        player_update_effects(song);
    }
    song.tick += 1;
    if (song.tick >= song.speed + song.pattern_delay) {
        song.tick = 0;
        song.pattern_delay = 0;
    }
}
