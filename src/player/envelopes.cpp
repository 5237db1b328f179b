// Instrument envelopes, fade-out after key-off and auto-vibrato: one step per
// tick and track.
#include <cmath>

#include "tracks.h"

namespace {

// One envelope's state in the Channel and its description in the Instrument.
struct EnvelopeView {
    int32_t& tick;
    int32_t& point;
    int32_t& value;   // 16.16
    int32_t& output;
    int32_t& step;    // 16.16 per tick
    uint8_t& stopped;
    const EnvelopePoint* points;
    int32_t count;
    uint8_t sustain;
    uint8_t loop_start;
    uint8_t loop_end;
    uint8_t flags;
    uint8_t update_bit;
};

// Point counts beyond the arrays (the file byte allows up to 255) are cut to
// the array's 20 points.
int32_t point_count(uint8_t count) {
    constexpr int32_t capacity = sizeof(Instrument::vol_envelope) / sizeof(EnvelopePoint);
    return count < capacity ? count : capacity;
}

EnvelopeView envelope_view(Channel& channel, Instrument& instrument, Envelope envelope) {
    if (envelope == Envelope::volume) {
        return {channel.vol_env_tick, channel.vol_env_point, channel.vol_env_value,
                channel.vol_env_volume, channel.vol_env_step, channel.vol_env_stopped,
                instrument.vol_envelope, point_count(instrument.vol_point_count),
                instrument.vol_sustain, instrument.vol_loop_start, instrument.vol_loop_end,
                instrument.vol_env_flags, update_volume};
    }
    return {channel.pan_env_tick, channel.pan_env_point, channel.pan_env_value,
            channel.pan_env_panning, channel.pan_env_step, channel.pan_env_stopped,
            instrument.pan_envelope, point_count(instrument.pan_point_count),
            instrument.pan_sustain, instrument.pan_loop_start, instrument.pan_loop_end,
            instrument.pan_env_flags, update_panning};
}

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

// Arrival at point I. True when the step ends here (last point or sustain).
bool arrive_at_point(Channel& channel, EnvelopeView& e) {
    if ((e.flags & 4) && e.point == e.loop_end && e.loop_start < e.count) {
        e.point = e.loop_start;
        e.tick = e.points[e.loop_start].tick;
    }
    if (e.point == e.count - 1) {
        e.output = e.points[e.point].value;
        e.stopped = 1;
        channel.update_flags |= e.update_bit;
        return true;
    }
    if ((e.flags & 2) && e.point == e.sustain && channel.key_off == 0) {
        e.output = e.points[e.point].value;
        channel.update_flags |= e.update_bit;
        return true;
    }
    e.step = segment_step(e.points, e.point);
    e.value = point_value(e.points[e.point]);
    e.point += 1;
    return false;
}

}  // namespace

void envelope_step(Channel& channel, Instrument& instrument, Envelope envelope) {
    EnvelopeView e = envelope_view(channel, instrument, envelope);
    if (e.point >= 0 && e.point < e.count) {
        if (e.points[e.point].tick == e.tick) {
            if (arrive_at_point(channel, e)) return;
        } else {
            e.value = static_cast<int32_t>(static_cast<int64_t>(e.value) + e.step);
        }
    }
    e.output = e.value >> 16;
    if (e.tick < INT32_MAX) e.tick += 1;
    channel.update_flags |= e.update_bit;
}

void envelope_set_position(Channel& channel, Instrument& instrument, int tick) {
    const EnvelopePoint* points = instrument.vol_envelope;
    const int32_t count = point_count(instrument.vol_point_count);
    if (count < 2) return;

    int32_t j = 0;
    if (tick > points[1].tick) {
        j = 1;
        while (j + 1 < count && tick > points[j + 1].tick) j++;
    }
    if (j + 1 >= count) {
        channel.vol_env_volume = points[count - 1].value;
        channel.vol_env_stopped = 1;
        return;
    }
    channel.vol_env_stopped = 0;
    channel.vol_env_tick = tick;
    channel.vol_env_step = segment_step(points, j);
    const int64_t value = static_cast<int64_t>(tick - points[j].tick) * channel.vol_env_step +
                          static_cast<int64_t>(points[j].value) * 65536;
    channel.vol_env_value = static_cast<int32_t>(value);
    channel.vol_env_volume = channel.vol_env_value >> 16;
    channel.vol_env_point = j + 1;
}

void channel_fade_out(Channel& channel, Instrument& instrument) {
    channel.fade_volume -= instrument.fadeout;
    if (channel.fade_volume < 0) channel.fade_volume = 0;
    channel.update_flags |= update_volume;
}

namespace {

// Auto-vibrato waveform at phase 0..255, -64..64.
int32_t auto_vibrato_wave(uint8_t type, int32_t position) {
    switch (type) {
        case 0: {
            // Single-precision pi, as the instrument vibrato has always used.
            const float angle = static_cast<float>(position * 2) * 3.141592f;
            return static_cast<int32_t>(std::sin(static_cast<double>(angle) * 0.00390625) * 64.0);
        }
        case 1: return position <= 127 ? 64 : -64;
        case 2: return (128 - ((position + 128) % 256)) >> 1;
        case 3: return (128 - ((384 - position) % 256)) >> 1;
        default: return 0;
    }
}

}  // namespace

void channel_auto_vibrato(Channel& channel, Instrument& instrument) {
    int32_t w = auto_vibrato_wave(instrument.vibrato_type, channel.auto_vibrato_position);
    w *= instrument.vibrato_depth;
    if (instrument.vibrato_sweep != 0) w = (w * channel.auto_vibrato_sweep) / instrument.vibrato_sweep;
    channel.period_delta += w >> 6;

    if (channel.auto_vibrato_sweep < instrument.vibrato_sweep) channel.auto_vibrato_sweep += 1;
    channel.auto_vibrato_position += instrument.vibrato_rate;
    if (channel.auto_vibrato_position > 255) channel.auto_vibrato_position -= 256;
    channel.update_flags |= update_frequency;
}
