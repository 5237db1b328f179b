// Instrument envelopes, fade-out after key-off and auto-vibrato: one step per
// tick and track.
#include <cmath>

#include "tracks.h"

namespace {

// Change per tick (16.16) from point j to point j + 1; 0 for a segment of no
// length. Values wider than the field wrap as 32-bit arithmetic does.
int32_t segment_step(const EnvelopePoint* points, int32_t j) {
    const int32_t ticks = points[j + 1].tick - points[j].tick;
    if (ticks == 0) return 0;
    const int64_t rise = (static_cast<int64_t>(points[j + 1].value) - points[j].value) * 65536;
    return static_cast<int32_t>(rise / ticks);
}

int32_t point_value(const EnvelopePoint& point) {
    return static_cast<int32_t>(static_cast<int64_t>(point.value) * 65536);
}

// Point counts the loader let through are at most the table's.
int32_t point_count(const Envelope& envelope) {
    return envelope.point_count < max_envelope_points ? envelope.point_count : max_envelope_points;
}

// Arrival at point I. True when the step ends here (last point or sustain).
bool arrive_at_point(Track& track, const Envelope& envelope, EnvelopeState& e, uint8_t update_bit) {
    const int32_t count = point_count(envelope);
    const EnvelopePoint* points = envelope.points;
    if ((envelope.flags & envelope_loop) && e.point == envelope.loop_end && envelope.loop_start < count) {
        e.point = envelope.loop_start;
        e.tick = points[envelope.loop_start].tick;
    }
    if (e.point == count - 1) {
        e.level = points[e.point].value;
        e.stopped = 1;
        track.update_flags |= update_bit;
        return true;
    }
    if ((envelope.flags & envelope_sustain) && e.point == envelope.sustain && track.key_off == 0) {
        e.level = points[e.point].value;
        track.update_flags |= update_bit;
        return true;
    }
    e.step = segment_step(points, e.point);
    e.value = point_value(points[e.point]);
    e.point += 1;
    return false;
}

}  // namespace

void envelope_step(Track& track, const Envelope& envelope, EnvelopeState& e, uint8_t update_bit) {
    if (e.point >= 0 && e.point < point_count(envelope)) {
        if (envelope.points[e.point].tick == e.tick) {
            if (arrive_at_point(track, envelope, e, update_bit)) return;
        } else {
            e.value = static_cast<int32_t>(static_cast<int64_t>(e.value) + e.step);
        }
    }
    e.level = e.value >> 16;
    if (e.tick < INT32_MAX) e.tick += 1;
    track.update_flags |= update_bit;
}

void envelope_set_position(Track& track, const Envelope& envelope, int tick) {
    const EnvelopePoint* points = envelope.points;
    const int32_t count = point_count(envelope);
    if (count < 2) return;
    EnvelopeState& e = track.volume_envelope;

    // The segment holding `tick` (a point's tick starts the segment after
    // it); the state is the one the step for `tick` leaves, so the next step
    // plays tick + 1.
    int32_t j = 0;
    while (j + 1 < count && tick >= points[j + 1].tick) j++;
    if (j + 1 >= count) {
        e.level = points[count - 1].value;
        e.stopped = 1;
        return;
    }
    e.stopped = 0;
    e.tick = tick + 1;
    e.step = segment_step(points, j);
    const int64_t value = static_cast<int64_t>(tick - points[j].tick) * e.step +
                          static_cast<int64_t>(points[j].value) * 65536;
    e.value = static_cast<int32_t>(value);
    e.level = e.value >> 16;
    e.point = j + 1;
}

void track_fade_out(Track& track, const Instrument& instrument) {
    track.fade_volume -= instrument.fadeout;
    if (track.fade_volume < 0) track.fade_volume = 0;
    track.update_flags |= update_volume;
}

namespace {

int32_t auto_vibrato_sine(int32_t position) {
    // Single-precision pi, as the instrument vibrato has always used.
    const float angle = static_cast<float>(position * 2) * 3.141592f;
    return static_cast<int32_t>(std::sin(static_cast<double>(angle) * 0.00390625) * 64.0);
}

// The sine at every phase 0..255, worked out once.
struct AutoVibratoSineTable {
    int32_t values[256];
    AutoVibratoSineTable() {
        for (int32_t i = 0; i < 256; i++) values[i] = auto_vibrato_sine(i);
    }
};

// Auto-vibrato waveform at phase 0..255, -64..64.
int32_t auto_vibrato_wave(uint8_t type, int32_t position) {
    switch (type) {
        case 0: {
            static const AutoVibratoSineTable table;
            return position >= 0 && position <= 255 ? table.values[position] : auto_vibrato_sine(position);
        }
        case 1: return position <= 127 ? 64 : -64;
        case 2: return (128 - ((position + 128) % 256)) >> 1;
        case 3: return (128 - ((384 - position) % 256)) >> 1;
        default: return 0;
    }
}

}  // namespace

// The phase and the sweep step before the tick plays them: a note's first
// tick already hears one step.
void track_auto_vibrato(Track& track, const Instrument& instrument) {
    if (track.auto_vibrato_sweep < instrument.vibrato_sweep) track.auto_vibrato_sweep += 1;
    track.auto_vibrato_position += instrument.vibrato_rate;
    if (track.auto_vibrato_position > 255) track.auto_vibrato_position -= 256;

    int32_t w = auto_vibrato_wave(instrument.vibrato_type, track.auto_vibrato_position);
    w *= instrument.vibrato_depth;
    if (instrument.vibrato_sweep != 0) w = (w * track.auto_vibrato_sweep) / instrument.vibrato_sweep;
    track.period_delta += w >> 6;
    track.update_flags |= update_frequency;
}
