// The output stream: one looping ring of 16-bit frames on the device, refilled
// block by block by a mixer thread that follows the device's play count as
// the device watch keeps it (so that a lost or stalled device never holds
// the mixing up). The pictures ask the playback which row begins where, to
// the frame.
#include <chrono>
#include <cstring>
#include <system_error>

#include "output.h"

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the row starts are shared without locks");

namespace {

constexpr int32_t ring_blocks = 100;  // two seconds of 20 ms blocks

void mixer_thread(Stream& stream) {
    if (stream.device->mixer_thread_started) stream.device->mixer_thread_started();
    const auto ring = static_cast<uint64_t>(stream.ring_length);
    const auto block = static_cast<uint64_t>(stream.block_length);
    // The device frame from which the block at fill_index is heard: the
    // prefill covered the first ring.
    uint64_t due = ring;
    while (!stream.stop_requested.load()) {
        const uint64_t frames = device_watch_played(*stream.watch);
        const auto b = static_cast<int32_t>(frames % ring / block);
        // Every block start the device has reached since `due` found stale sound.
        if (frames >= due) stream.late_blocks.fetch_add((frames - due) / block + 1, std::memory_order_relaxed);
        while (stream.fill_index != b && !stream.stop_requested.load()) {
            stream_mix_block(stream);
            const int32_t next = stream.play_index.load(std::memory_order_relaxed) + 1;
            stream.play_index.store(next >= stream.block_count ? 0 : next, std::memory_order_release);
        }
        // Next due: the block the device is in, one lap on.
        due = frames - frames % block + ring;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
    stream.block_count = ring_blocks;
    stream.ring_length = block * ring_blocks;
    return 1;
}

void stream_close(Stream& stream) {
    // The mixer thread writes into the ring: stop it before the ring goes.
    stream_stop(stream);
    if (stream.device_open) {
        device_watch_stop(*stream.watch);
        device_watch_end(*stream.watch);
        stream.device->close(stream.device_context);
        stream.device_open = false;
    }
    stream.ring = {};
}

int stream_play(Stream& stream, Playback& playback) {
    if (!stream.device_open || playback.block_length != stream.block_length) return 0;
    stream_stop(stream);
    // The device may still loop an earlier ring; it must let go before the
    // ring is rewritten.
    device_watch_stop(*stream.watch);
    stream.playback = &playback;
    stream.ring.assign(static_cast<size_t>(stream.ring_length) * 2, 0);
    stream.first_frame = playback.frame;
    stream.fill_index = 0;
    stream.play_index.store(0);
    stream.late_blocks.store(0);
    do {
        stream_mix_block(stream);
    } while (stream.fill_index != 0);
    device_watch_play(*stream.watch, stream.ring.data(), stream.ring_length);
    stream.stop_requested.store(false);
    try {
        stream.mixer = std::thread(mixer_thread, std::ref(stream));
    } catch (const std::system_error&) {
        // Nothing would refill the ring: better silence than a two-second loop.
        device_watch_stop(*stream.watch);
        stream.playback = nullptr;
        return 0;
    }
    return 1;
}

void stream_stop(Stream& stream) {
    stream.stop_requested.store(true);
    if (stream.mixer.joinable()) stream.mixer.join();
    stream.playback = nullptr;
}

void stream_mix_block(Stream& stream) {
    if (!stream.playback || stream.ring.empty()) return;
    int16_t* pcm = stream.ring.data() + static_cast<size_t>(stream.fill_index) * stream.block_length * 2;
    playback_render_block(*stream.playback, pcm);
    stream.fill_index = stream.fill_index + 1 >= stream.block_count ? 0 : stream.fill_index + 1;
}

double stream_song_seconds(const Stream& stream, uint64_t frames) {
    RowStart at{};
    const int64_t frame = stream.first_frame + static_cast<int64_t>(frames);
    if (!stream.playback || stream.rate < 1 || !playback_row_at(*stream.playback, frame, at)) return 0;
    return static_cast<double>(at.song_frame + (frame > at.frame ? frame - at.frame : 0)) / stream.rate;
}

SongPosition stream_position_ahead(const Stream& stream, uint64_t ahead_ns) {
    if (!stream.playback || stream.ring.empty()) return {0, 0};
    uint64_t now = 0;
    if (!device_watch_audible(*stream.watch, now)) now = device_watch_played(*stream.watch);
    // Frames more than half a ring ahead may not be mixed yet.
    uint64_t ahead = frames_in(ahead_ns, stream.rate);
    if (ahead > static_cast<uint64_t>(stream.ring_length / 2)) ahead = static_cast<uint64_t>(stream.ring_length / 2);
    RowStart at{};
    if (!playback_row_at(*stream.playback, stream.first_frame + static_cast<int64_t>(now + ahead), at)) return {0, 0};
    return {at.order, at.row};
}
