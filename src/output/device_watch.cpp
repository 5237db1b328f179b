// The device watch: the one thread that waits on a sound device, and the
// count of frames played that the mixing and the pictures follow, kept going
// by the clock while the device is lost and handed back to it when the
// device plays again.
#include <chrono>
#include <cstdio>
#include <system_error>

#include "output.h"

namespace {

WatchClock read_clock(const DeviceWatch& watch) {
    const std::lock_guard<std::mutex> hold(watch.clock_mutex);
    return watch.clock;
}

void publish(DeviceWatch& watch, const WatchClock& clock) {
    const std::lock_guard<std::mutex> hold(watch.clock_mutex);
    watch.clock = clock;
}

// The count at `now` as a reader takes it.
uint64_t played_at(const DeviceWatch& watch, const WatchClock& c, uint64_t now) {
    const uint64_t since = now > c.at_ns ? now - c.at_ns : 0;
    switch (c.mode) {
    case WatchClock::Mode::stopped:
        return c.played;
    case WatchClock::Mode::clock:
        return c.played + frames_in(since, watch.rate);
    case WatchClock::Mode::device:
        break;
    }
    // A device that has not answered for as long as a stall takes is not
    // waited for: the clock carries the count on until the watch decides.
    // (Sooner would run ahead of a device that is only slow to answer, and
    // refill blocks it has yet to play.)
    return since > watch.stall_ns ? c.played + frames_in(since - watch.stall_ns, watch.rate) : c.played;
}

void say(DeviceWatch& watch, DeviceNews news, const char* line, uint64_t frames) {
    if (watch.say) watch.say(watch.say_context, news, line, frames);
}

// Under the mutex: the device failed; the clock counts on from `frames`.
void become_lost(DeviceWatch& watch, const char* reason, uint64_t frames, uint64_t now) {
    watch.lost = true;
    watch.next_try_ns = now + watch.retry_ns;
    {
        const std::lock_guard<std::mutex> hold(watch.clock_mutex);
        std::snprintf(watch.lost_reason, sizeof watch.lost_reason, "%s", reason);
        watch.lost_ns = now;
        const bool running = watch.ring != nullptr;
        watch.clock = WatchClock{running ? WatchClock::Mode::clock : WatchClock::Mode::stopped, frames, frames, true,
                                 false, now};
    }
    char line[256];
    if (watch.ring != nullptr)
        std::snprintf(line, sizeof line,
                      "the sound device was lost (%s): playing on silently, trying it again every half second", reason);
    else
        std::snprintf(line, sizeof line, "the sound device was lost (%s): it is tried again when the sound goes on",
                      reason);
    say(watch, DeviceNews::lost, line, frames);
}

// Under the mutex: one look at the device while it plays.
void poll_device(DeviceWatch& watch) {
    const AudioDeviceOps& ops = *watch.ops;
    const uint64_t before = watch.now.load()();
    const WatchClock was = read_clock(watch);
    const char* reason = ops.lost ? ops.lost(watch.device) : nullptr;
    if (reason != nullptr) {
        become_lost(watch, reason, played_at(watch, was, before), before);
        return;
    }
    if (watch.ring == nullptr) return;
    const uint64_t played = ops.frames_played(watch.device);
    uint64_t audible = 0;
    const bool has_audible = ops.frames_audible && ops.frames_audible(watch.device, &audible) != 0;
    const uint64_t now = watch.now.load()();
    if (now - before > watch.stall_ns) {
        // What it said is late by now: better the clock than a count behind the pictures.
        become_lost(watch, "it stopped answering", played_at(watch, was, now), now);
        return;
    }
    WatchClock clock{WatchClock::Mode::device, watch.offset + played, watch.offset + audible, has_audible, false, now};
    // A count that moved moves on between polls (one that stands, as while
    // the device fills its buffers at the start, does not).
    if (was.mode == WatchClock::Mode::device)
        clock.moving = clock.played != was.played || (has_audible && clock.audible != was.audible);
    publish(watch, clock);
}

// Under the mutex: tries a lost device again. Once it is open, the count
// stands still while the device starts at the ring frame the clock has
// reached, and goes on from there with the device's: it never goes back
// (the mixing would take that for a lap's worth of blocks to refill).
void try_again(DeviceWatch& watch, uint64_t now) {
    watch.next_try_ns = now + watch.retry_ns;
    if (watch.ring == nullptr || watch.ops->reopen == nullptr) return;
    if (watch.ops->reopen(watch.device) == 0) return;
    const uint64_t opened = watch.now.load()();
    const uint64_t frames = played_at(watch, read_clock(watch), opened);
    publish(watch, WatchClock{WatchClock::Mode::stopped, frames, frames, true, false, opened});
    const auto from = static_cast<int32_t>(frames % static_cast<uint64_t>(watch.ring_frames));
    watch.ops->start(watch.device, watch.ring, watch.ring_frames, from);
    const char* reason = watch.ops->lost ? watch.ops->lost(watch.device) : nullptr;
    const uint64_t found = watch.now.load()();
    if (reason != nullptr) {
        // Open but refusing to play: the clock counts on from where it stood.
        publish(watch, WatchClock{WatchClock::Mode::clock, frames, frames, true, false, found});
        return;
    }
    uint64_t since = 0;
    {
        const std::lock_guard<std::mutex> hold(watch.clock_mutex);
        since = found - watch.lost_ns;
        watch.lost_reason[0] = '\0';
        // The device's frame 0 is the ring frame the clock had reached.
        watch.clock = WatchClock{WatchClock::Mode::device, frames, frames, true, false, found};
    }
    watch.lost = false;
    watch.offset = frames;
    char line[160];
    std::snprintf(line, sizeof line, "the sound device is back after %.1f s: the sound plays on",
                  static_cast<double>(since) / 1e9);
    say(watch, DeviceNews::found, line, frames);
}

// Under the mutex: one round, and when the next is due.
uint64_t step(DeviceWatch& watch) {
    const uint64_t now = watch.now.load()();
    if (!watch.lost) poll_device(watch);
    if (watch.lost && watch.ring != nullptr && now >= watch.next_try_ns) try_again(watch, now);
    watch.polls.fetch_add(1, std::memory_order_release);
    return watch.lost && watch.ring != nullptr ? watch.next_try_ns : watch.now.load()() + watch.poll_ns;
}

void watch_thread(DeviceWatch& watch) {
    std::unique_lock<std::mutex> hold(watch.mutex);
    while (!watch.quit) {
        const uint64_t next = step(watch);
        const uint64_t now = watch.now.load()();
        const uint64_t wait = next > now ? next - now : 0;
        watch.wake.wait_for(hold, std::chrono::nanoseconds(wait), [&] { return watch.quit; });
    }
}

}  // namespace

uint64_t watch_now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int device_watch_begin(DeviceWatch& watch, const AudioDeviceOps& ops, void* device, int32_t rate, bool threaded) {
    device_watch_end(watch);
    watch.ops = &ops;
    watch.device = device;
    watch.rate = rate;
    watch.quit = false;
    watch.ring = nullptr;
    watch.lost = false;
    watch.offset = 0;
    publish(watch, WatchClock{});
    if (!threaded) return 1;
    try {
        watch.thread = std::thread(watch_thread, std::ref(watch));
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

void device_watch_end(DeviceWatch& watch) {
    {
        const std::lock_guard<std::mutex> hold(watch.mutex);
        watch.quit = true;
    }
    watch.wake.notify_all();
    if (watch.thread.joinable()) watch.thread.join();
}

void device_watch_play(DeviceWatch& watch, const int16_t* ring, int32_t frames) {
    {
        const std::lock_guard<std::mutex> hold(watch.mutex);
        watch.ring = ring != nullptr && frames > 0 ? ring : nullptr;
        watch.ring_frames = frames;
        watch.offset = 0;
        if (watch.lost) {
            const uint64_t now = watch.now.load()();
            publish(watch, WatchClock{WatchClock::Mode::clock, 0, 0, true, false, now});
            watch.next_try_ns = now;
        } else {
            // Noted once started: a start may take a while (a server's stream connecting).
            watch.ops->start(watch.device, ring, frames, 0);
            publish(watch, WatchClock{WatchClock::Mode::device, 0, 0, false, false, watch.now.load()()});
        }
    }
    watch.wake.notify_all();
}

void device_watch_stop(DeviceWatch& watch) {
    const std::lock_guard<std::mutex> hold(watch.mutex);
    const uint64_t now = watch.now.load()();
    const uint64_t frames = played_at(watch, read_clock(watch), now);
    if (!watch.lost && watch.ops) watch.ops->stop(watch.device);
    watch.ring = nullptr;
    publish(watch, WatchClock{WatchClock::Mode::stopped, frames, frames, true, false, now});
}

uint64_t device_watch_played(const DeviceWatch& watch) {
    // The clock's state before the time: a time read first could be older
    // than the state and count a jump.
    const WatchClock c = read_clock(watch);
    return played_at(watch, c, watch.now.load()());
}

bool device_watch_audible(const DeviceWatch& watch, uint64_t& frames) {
    const WatchClock c = read_clock(watch);
    const uint64_t now = watch.now.load()();
    if (c.mode != WatchClock::Mode::device) {
        frames = played_at(watch, c, now);
        return true;
    }
    if (!c.has_audible) return false;
    // Between two polls the clock carries a moving count on.
    frames = c.audible + (c.moving ? frames_in(now > c.at_ns ? now - c.at_ns : 0, watch.rate) : 0);
    return true;
}

void device_watch_step(DeviceWatch& watch) {
    const std::lock_guard<std::mutex> hold(watch.mutex);
    step(watch);
}

bool device_watch_lost(const DeviceWatch& watch, std::string& reason, uint64_t& since_ns) {
    const std::lock_guard<std::mutex> hold(watch.clock_mutex);
    if (watch.lost_reason[0] == '\0') return false;
    reason = watch.lost_reason;
    since_ns = watch.lost_ns;
    return true;
}
