// A sound device stand-in for the tests of what feeds a device: a play
// count the test sets, a record of what was asked, lost on command and
// found again once allowed, and its count call held on command (a device
// that stops answering) until let go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "output.h"

struct FakeDevice {
    static inline std::atomic<uint64_t> played{0};   // frames since the last start
    static inline std::atomic<int64_t> audible{-1};  // the speaker's frame when set
    static inline std::atomic<int> opens{0}, starts{0}, stops{0}, closes{0}, reopens{0};
    static inline std::atomic<bool> refuse{false}, running{false};
    // The context the device was opened with, and operations that got another.
    static inline void* context = nullptr;
    static inline std::atomic<int> foreign{0};
    // What the last start asked for: the ring, its frames and the ring frame it began at.
    static inline std::atomic<const int16_t*> ring{nullptr};
    static inline std::atomic<int32_t> ring_frames{0}, from{-1};
    // Lost on command (why), opened again once `comes_back`.
    static inline std::atomic<const char*> lost_reason{nullptr};
    static inline std::atomic<bool> comes_back{false};
    // While `hold` is set, a call for the count waits until it is cleared.
    static inline std::mutex gate_mutex;
    static inline std::condition_variable gate;
    static inline bool hold = false;
    static inline std::atomic<int> held_calls{0};

    static void check(void* given) {
        if (given != context) foreign++;
    }
    static int open(void* c, int32_t) {
        check(c);
        opens++;
        return refuse ? 0 : 1;
    }
    static void start(void* c, const int16_t* r, int32_t n, int32_t f) {
        check(c);
        starts++;
        ring = r;
        ring_frames = n;
        from = f;
        played = 0;
        running = true;
    }
    static uint64_t frames_played(void* c) {
        check(c);
        std::unique_lock<std::mutex> lock(gate_mutex);
        if (hold) {
            held_calls++;
            gate.wait(lock, [] { return !hold; });
        }
        return played.load();
    }
    static int at_speaker(void* c, uint64_t* f) {
        check(c);
        if (audible.load() < 0) return 0;
        *f = static_cast<uint64_t>(audible.load());
        return 1;
    }
    static void stop(void* c) {
        check(c);
        stops++;
        running = false;
    }
    static void close(void* c) {
        check(c);
        closes++;
    }
    static const char* lost(void* c) {
        check(c);
        return lost_reason.load();
    }
    static int reopen(void* c) {
        check(c);
        reopens++;
        if (!comes_back) return 0;
        lost_reason = nullptr;
        played = 0;
        return 1;
    }
    static void set_hold(bool on) {
        {
            const std::lock_guard<std::mutex> lock(gate_mutex);
            hold = on;
        }
        gate.notify_all();
    }
    // The frame of the ring the device plays `ahead` frames from now.
    static size_t ring_frame(uint64_t ahead) {
        return static_cast<size_t>((played.load() + static_cast<uint64_t>(from.load()) + ahead) %
                                   static_cast<uint64_t>(ring_frames.load()));
    }
    static void reset(void* device_context) {
        set_hold(false);
        played = 0;
        audible = -1;
        opens = starts = stops = closes = reopens = 0;
        refuse = running = comes_back = false;
        context = device_context;
        foreign = 0;
        ring = nullptr;
        ring_frames = 0;
        from = -1;
        lost_reason = nullptr;
        held_calls = 0;
    }
};

inline const AudioDeviceOps fake_device_ops = {
    FakeDevice::open,  FakeDevice::start, FakeDevice::frames_played, FakeDevice::stop,
    FakeDevice::close, nullptr,           FakeDevice::at_speaker,    FakeDevice::lost,
    FakeDevice::reopen,
};
