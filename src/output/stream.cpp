// The show's stream: a playback fed to the device by a feeder on a thread of
// its own, two seconds of ring ahead of what is heard. The pictures ask the
// playback which row begins where, to the frame.
#include <algorithm>

#include "output.h"

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the row starts are shared without locks");

namespace {

constexpr int32_t ring_blocks = 100;  // two seconds of 20 ms blocks

// The playback as a feeder's source: whole blocks, never an end (the
// playback goes back to where the song loops).
int32_t render_playback(void* context, int16_t* pcm, int32_t frames, FeedMark& mark) {
    Playback& playback = *static_cast<Playback*>(context);
    if (frames != playback.block_length) return 0;
    playback_render_block(playback, pcm);
    RowStart at{};
    if (playback_last_row_start(playback, at)) {
        const Module& module = *playback.player.module;
        mark.spot = {at.order, module.order_table[at.order & 0xFF], at.row, at.speed, at.bpm,
                     static_cast<double>(at.song_frame + (playback.frame - at.frame)) / playback.player.rate};
    }
    return frames;
}

}  // namespace

int stream_open(Stream& stream, const AudioDeviceOps& ops, void* device, int32_t rate) {
    stream_close(stream);
    const int32_t block = block_length_for(rate);
    if (block < 1 || !ops.open(device, rate)) return 0;
    if (!stream.watch) stream.watch = std::make_unique<DeviceWatch>();
    stream.watch->say = stream.say;
    stream.watch->say_context = stream.say_context;
    if (!device_watch_begin(*stream.watch, ops, device, rate)) {
        ops.close(device);
        return 0;
    }
    stream.device = &ops;
    stream.device_context = device;
    stream.device_open = true;
    stream.block_length = block;
    stream.rate = rate;
    return 1;
}

void stream_close(Stream& stream) {
    // The feeder's thread writes into the ring: stop it before the ring goes.
    stream_stop(stream);
    if (stream.device_open) {
        device_watch_end(*stream.watch);
        stream.device->close(stream.device_context);
        stream.device_open = false;
    }
    stream.feeder.reset();
}

int stream_play(Stream& stream, Playback& playback) {
    if (!stream.device_open || playback.block_length != stream.block_length) return 0;
    stream_stop(stream);
    if (!stream.feeder) stream.feeder = std::make_unique<Feeder>();
    Feeder& feeder = *stream.feeder;
    stream.playback = &playback;
    stream.first_frame = playback.frame;
    // All the ring but the block being heard is kept rendered.
    feeder_init(feeder, *stream.watch, FeedSource{render_playback, &playback}, stream.rate, ring_blocks,
                (ring_blocks - 1) * stream.block_length);
    feeder.thread_started = stream.device->mixer_thread_started;
    feeder_start(feeder);
    if (!feeder_run(feeder)) {
        // Nothing would refill the ring: better silence than a two-second loop.
        feeder_stop(feeder);
        stream.playback = nullptr;
        return 0;
    }
    return 1;
}

void stream_stop(Stream& stream) {
    if (stream.feeder) feeder_stop(*stream.feeder);
    stream.playback = nullptr;
}

uint64_t stream_late_blocks(const Stream& stream) { return stream.feeder ? stream.feeder->late_blocks.load() : 0; }

double stream_song_seconds(const Stream& stream, uint64_t frames) {
    RowStart at{};
    const int64_t frame = stream.first_frame + static_cast<int64_t>(frames);
    if (!stream.playback || stream.rate < 1 || !playback_row_at(*stream.playback, frame, at)) return 0;
    return static_cast<double>(at.song_frame + (frame > at.frame ? frame - at.frame : 0)) / stream.rate;
}

SongPosition stream_position_ahead(const Stream& stream, uint64_t ahead_ns) {
    if (!stream.playback || !stream.feeder) return {0, 0};
    uint64_t now = 0;
    if (!device_watch_audible(*stream.watch, now)) now = device_watch_played(*stream.watch);
    // Frames more than half a ring ahead may not be rendered yet.
    const auto half_ring = static_cast<uint64_t>(stream.feeder->ring_frames / 2);
    const uint64_t ahead = std::min(frames_in(ahead_ns, stream.rate), half_ring);
    RowStart at{};
    if (!playback_row_at(*stream.playback, stream.first_frame + static_cast<int64_t>(now + ahead), at)) return {0, 0};
    return {at.order, at.row};
}
