// The feeder: one ring a device loops, rendered into a block at a time a
// lead ahead of what is heard, with where the song stood at each block's
// end, so that what is shown is what is heard, not what is rendered. It
// follows the device's count as the watch keeps it and never calls the
// device while it fills: a device that stalls or is lost stops neither the
// rendering nor the count.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "output.h"

namespace {

constexpr auto pump_interval = std::chrono::milliseconds(5);

// Copies `frames` frames into the ring at feeder frame `at`, wrapping;
// silence for no `pcm`.
void put(Feeder& f, int64_t at, const int16_t* pcm, int64_t frames) {
    int64_t index = (at - f.base) % f.ring_frames;
    while (frames > 0) {
        const int64_t n = std::min<int64_t>(frames, f.ring_frames - index);
        int16_t* to = &f.ring[static_cast<size_t>(index) * 2];
        if (pcm != nullptr) {
            std::memcpy(to, pcm, static_cast<size_t>(n) * 4);
            pcm += n * 2;
        } else {
            std::memset(to, 0, static_cast<size_t>(n) * 4);
        }
        frames -= n;
        index = 0;
    }
}

void forget_marks(Feeder& f) {
    f.first_mark = 0;
    f.mark_count = 0;
}

const FeedMark& mark(const Feeder& f, size_t i) { return f.marks[(f.first_mark + i) % f.marks.size()]; }

void add_mark(Feeder& f, const FeedMark& m) {
    if (f.mark_count == f.marks.size()) {  // only when the lead outruns the ring: the oldest goes
        f.first_mark = (f.first_mark + 1) % f.marks.size();
        f.mark_count--;
    }
    f.marks[(f.first_mark + f.mark_count) % f.marks.size()] = m;
    f.mark_count++;
}

// Renders one block of the song (or silence past its end) into the ring.
void render_block(Feeder& f) {
    if (f.song_end >= 0) {
        put(f, f.silent, nullptr, f.block);
        f.silent += f.block;
        return;
    }
    FeedMark m{};
    const int32_t got = f.source.render(f.source.context, f.scratch.data(), f.block, m);
    const int64_t frames = std::clamp(got, 0, f.block);
    if (frames > 0) {
        put(f, f.filled, f.scratch.data(), frames);
        f.filled += frames;
        f.rendered.store(f.filled, std::memory_order_release);
        m.end = f.filled;
        add_mark(f, m);
    }
    if (frames < f.block) {
        f.song_end = f.filled;
        f.silent = f.filled;
    }
}

// Everything rendered is dropped; the ring starts at `at`.
void rebase(Feeder& f, int64_t at) {
    f.base = at;
    f.filled = at;
    f.silent = at;
    f.rendered.store(at, std::memory_order_release);
    forget_marks(f);
}

// The feeder frame the ring is written up to: song, then silence past its end.
int64_t written_to(const Feeder& f) { return f.song_end >= 0 ? f.silent : f.filled; }

void fill(Feeder& f, int64_t heard) {
    const int64_t wanted = heard + f.lead;
    while (written_to(f) < wanted) render_block(f);
}

void feeder_thread(Feeder& f) {
    if (f.thread_started) f.thread_started();
    while (!f.quit.load()) {
        feeder_pump(f);
        f.rounds.fetch_add(1, std::memory_order_release);
        std::this_thread::sleep_for(pump_interval);
    }
}

}  // namespace

void feeder_init(Feeder& feeder, DeviceWatch& watch, FeedSource source, int32_t rate, int32_t ring_blocks,
                 int32_t lead) {
    feeder_halt(feeder);
    feeder.watch = &watch;
    feeder.source = source;
    feeder.rate = rate;
    feeder.block = block_length_for(rate);
    feeder.ring_frames = feeder.block * std::max(ring_blocks, 2);
    feeder.lead = std::clamp(lead, feeder.block, feeder.ring_frames - feeder.block);
    feeder.ring.assign(static_cast<size_t>(feeder.ring_frames) * 2, 0);
    feeder.scratch.assign(static_cast<size_t>(feeder.block) * 2, 0);
    // The blocks ahead, the one heard and one to spare.
    feeder.marks.assign(static_cast<size_t>(feeder.ring_frames / feeder.block) + 2, FeedMark{});
    forget_marks(feeder);
    feeder.song_end = -1;
    feeder.held = -1;
    feeder.late_blocks.store(0);
}

void feeder_start(Feeder& feeder) {
    rebase(feeder, 0);
    fill(feeder, 0);
    device_watch_play(*feeder.watch, feeder.ring.data(), feeder.ring_frames);
}

int64_t feeder_heard(const Feeder& feeder) {
    if (feeder.held >= 0) return feeder.held;
    return feeder.base + static_cast<int64_t>(device_watch_played(*feeder.watch));
}

void feeder_pump(Feeder& feeder) {
    if (feeder.held >= 0) return;
    const int64_t heard = feeder_heard(feeder);
    // Should the filling fall behind the device, the frames it missed are
    // rendered unheard and play goes on in step with the device.
    const int64_t end = written_to(feeder);
    if (heard >= end) feeder.late_blocks.fetch_add(static_cast<uint64_t>((heard - end) / feeder.block + 1));
    while (feeder.mark_count > 1 && mark(feeder, 0).end <= heard) {
        feeder.first_mark = (feeder.first_mark + 1) % feeder.marks.size();
        feeder.mark_count--;
    }
    fill(feeder, heard);
}

int feeder_run(Feeder& feeder) {
    feeder_halt(feeder);
    feeder.quit.store(false);
    try {
        feeder.thread = std::thread(feeder_thread, std::ref(feeder));
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

void feeder_halt(Feeder& feeder) {
    feeder.quit.store(true);
    if (feeder.thread.joinable()) feeder.thread.join();
}

const FeedMark* feeder_mark_at(const Feeder& feeder, int64_t frame) {
    if (feeder.mark_count == 0) return nullptr;
    for (size_t i = 0; i < feeder.mark_count; i++)
        if (mark(feeder, i).end > frame) return &mark(feeder, i);
    return &mark(feeder, feeder.mark_count - 1);
}

bool feeder_spot_at(const Feeder& feeder, int64_t frame, SongSpot& spot) {
    const FeedMark* m = feeder_mark_at(feeder, frame);
    if (m == nullptr) return false;
    spot = m->spot;
    if (m->end > frame) spot.seconds -= static_cast<double>(m->end - frame) / feeder.rate;
    if (spot.seconds < 0) spot.seconds = 0;
    return true;
}

int64_t feeder_ahead(const Feeder& feeder) {
    const int64_t end = feeder.song_end >= 0 ? feeder.song_end : feeder.filled;
    return std::max<int64_t>(end - feeder_heard(feeder), 0);
}

bool feeder_finished(const Feeder& feeder) {
    return feeder.song_end >= 0 && feeder_heard(feeder) >= feeder.song_end;
}

void feeder_pause(Feeder& feeder) {
    if (feeder.held >= 0) return;
    device_watch_stop(*feeder.watch);
    feeder.held = feeder_heard(feeder);
}

void feeder_resume(Feeder& feeder) {
    if (feeder.held < 0) return;
    const int64_t at = feeder.held;
    feeder.held = -1;
    // What was rendered but not heard moves to the ring's start, where the
    // device begins again.
    const int64_t offset = (at - feeder.base) % feeder.ring_frames;
    std::rotate(feeder.ring.begin(), feeder.ring.begin() + static_cast<std::ptrdiff_t>(offset * 2), feeder.ring.end());
    feeder.base = at;
    fill(feeder, at);
    device_watch_play(*feeder.watch, feeder.ring.data(), feeder.ring_frames);
}

void feeder_restart(Feeder& feeder) {
    const bool paused = feeder.held >= 0;
    const int64_t at = feeder_heard(feeder);
    if (!paused) device_watch_stop(*feeder.watch);
    rebase(feeder, at);
    feeder.song_end = -1;
    fill(feeder, at);
    if (paused) {
        feeder.held = at;
        // Resuming moves the ring by the hold's offset: none here.
        return;
    }
    device_watch_play(*feeder.watch, feeder.ring.data(), feeder.ring_frames);
}

void feeder_continue(Feeder& feeder) {
    if (feeder.song_end < 0) return;
    // The silence written after the end is rendered over.
    feeder.song_end = -1;
    feeder.silent = feeder.filled;
    if (feeder.held < 0) fill(feeder, feeder_heard(feeder));
}

void feeder_stop(Feeder& feeder) {
    feeder_halt(feeder);
    if (feeder.watch != nullptr) device_watch_stop(*feeder.watch);
    feeder.held = -1;
}
