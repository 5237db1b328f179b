// The audio device on a PulseAudio server (or PipeWire's, which speaks the
// same protocol): a playback stream fed from the looping ring by libpulse's
// own thread, and the frame at the speaker taken from the server's timing
// (the stream's play time, interpolated between the server's updates, with
// the sink's latency taken off). libpulse is looked up when first needed, so
// that programs which never open a device do not load it.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio_backends.h"
#include "platform.h"

namespace {

struct PulseApi {
    decltype(&pa_threaded_mainloop_new) loop_new;
    decltype(&pa_threaded_mainloop_free) loop_free;
    decltype(&pa_threaded_mainloop_start) loop_start;
    decltype(&pa_threaded_mainloop_stop) loop_stop;
    decltype(&pa_threaded_mainloop_lock) lock;
    decltype(&pa_threaded_mainloop_unlock) unlock;
    decltype(&pa_threaded_mainloop_wait) wait;
    decltype(&pa_threaded_mainloop_signal) signal;
    decltype(&pa_threaded_mainloop_get_api) loop_api;
    decltype(&pa_context_new) context_new;
    decltype(&pa_context_connect) context_connect;
    decltype(&pa_context_disconnect) context_disconnect;
    decltype(&pa_context_unref) context_unref;
    decltype(&pa_context_get_state) context_state;
    decltype(&pa_context_errno) context_errno;
    decltype(&pa_strerror) error_text;
    decltype(&pa_context_set_state_callback) context_on_state;
    decltype(&pa_stream_new) stream_new;
    decltype(&pa_stream_connect_playback) stream_connect;
    decltype(&pa_stream_disconnect) stream_disconnect;
    decltype(&pa_stream_unref) stream_unref;
    decltype(&pa_stream_get_state) stream_state;
    decltype(&pa_stream_set_state_callback) stream_on_state;
    decltype(&pa_stream_set_write_callback) stream_on_write;
    decltype(&pa_stream_begin_write) begin_write;
    decltype(&pa_stream_write) write;
    decltype(&pa_stream_get_time) get_time;
};

// libpulse's functions; false when it is missing or lacks one.
bool load_pulse(PulseApi& pa) {
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    PulseApi f{};
    const bool all =
        look_up(library, "pa_threaded_mainloop_new", f.loop_new) &&
        look_up(library, "pa_threaded_mainloop_free", f.loop_free) &&
        look_up(library, "pa_threaded_mainloop_start", f.loop_start) &&
        look_up(library, "pa_threaded_mainloop_stop", f.loop_stop) &&
        look_up(library, "pa_threaded_mainloop_lock", f.lock) &&
        look_up(library, "pa_threaded_mainloop_unlock", f.unlock) &&
        look_up(library, "pa_threaded_mainloop_wait", f.wait) &&
        look_up(library, "pa_threaded_mainloop_signal", f.signal) &&
        look_up(library, "pa_threaded_mainloop_get_api", f.loop_api) &&
        look_up(library, "pa_context_new", f.context_new) &&
        look_up(library, "pa_context_connect", f.context_connect) &&
        look_up(library, "pa_context_disconnect", f.context_disconnect) &&
        look_up(library, "pa_context_unref", f.context_unref) &&
        look_up(library, "pa_context_get_state", f.context_state) &&
        look_up(library, "pa_context_errno", f.context_errno) &&
        look_up(library, "pa_strerror", f.error_text) &&
        look_up(library, "pa_context_set_state_callback", f.context_on_state) &&
        look_up(library, "pa_stream_new", f.stream_new) &&
        look_up(library, "pa_stream_connect_playback", f.stream_connect) &&
        look_up(library, "pa_stream_disconnect", f.stream_disconnect) &&
        look_up(library, "pa_stream_unref", f.stream_unref) &&
        look_up(library, "pa_stream_get_state", f.stream_state) &&
        look_up(library, "pa_stream_set_state_callback", f.stream_on_state) &&
        look_up(library, "pa_stream_set_write_callback", f.stream_on_write) &&
        look_up(library, "pa_stream_begin_write", f.begin_write) &&
        look_up(library, "pa_stream_write", f.write) &&
        look_up(library, "pa_stream_get_time", f.get_time);
    if (!all) {
        dlclose(library);
        return false;
    }
    pa = f;
    return true;
}

constexpr uint32_t frame_bytes = 4;  // 16-bit stereo
// What the server keeps queued: short, since nothing but the ring's own
// two seconds needs to lie ahead of the speaker.
constexpr uint32_t target_ms = 40;
constexpr uint32_t request_ms = 10;

}  // namespace

struct PulseDevice {
    PulseApi pa{};
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    int32_t rate = 0;
    // Touched under the main loop's lock only.
    const int16_t* ring = nullptr;
    int32_t ring_frames = 0;
    uint64_t ring_from = 0; // the ring frame the start began at
    uint64_t written = 0;   // frames handed to the server since the start
    uint64_t reported = 0;  // the count never goes backwards
    // While the server gives no time: the last time it gave, and when.
    uint64_t known_frames = 0;
    uint64_t known_ns = 0;
    // Set once the connection or the stream has failed (the server went
    // away); `failure` says why, written before.
    std::atomic<bool> failed{false};
    char failure[128] = {};
};

namespace {

// On libpulse's thread, with the lock held.
void note_failure(PulseDevice& pulse) {
    if (pulse.failed.load(std::memory_order_relaxed)) return;
    std::snprintf(pulse.failure, sizeof pulse.failure, "the sound server: %s",
                  pulse.pa.error_text(pulse.pa.context_errno(pulse.context)));
    pulse.failed.store(true, std::memory_order_release);
}

void on_context_state(pa_context* context, void* user) {
    PulseDevice& pulse = *static_cast<PulseDevice*>(user);
    const pa_context_state_t state = pulse.pa.context_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) note_failure(pulse);
    pulse.pa.signal(pulse.loop, 0);
}
void on_stream_state(pa_stream* stream, void* user) {
    PulseDevice& pulse = *static_cast<PulseDevice*>(user);
    // Our own disconnect unhooks this first: a stream that fails or ends
    // here was ended by the server.
    const pa_stream_state_t state = pulse.pa.stream_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) note_failure(pulse);
    pulse.pa.signal(pulse.loop, 0);
}

// Runs on libpulse's thread with the lock held, whenever the server wants data.
void on_write(pa_stream* stream, size_t bytes, void* user) {
    PulseDevice& pulse = *static_cast<PulseDevice*>(user);
    const PulseApi& pa = pulse.pa;
    while (bytes >= frame_bytes) {
        void* data = nullptr;
        size_t n = bytes;
        if (pa.begin_write(stream, &data, &n) < 0 || data == nullptr) return;
        n -= n % frame_bytes;
        if (n == 0) return;
        auto* out = static_cast<uint8_t*>(data);
        const size_t frames = n / frame_bytes;
        if (pulse.ring == nullptr || pulse.ring_frames <= 0) {
            std::memset(out, 0, n);
        } else {
            copy_from_ring(out, pulse.ring, pulse.ring_frames, pulse.ring_from + pulse.written, frames);
        }
        if (pa.write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        pulse.written += frames;
        bytes -= n;
    }
}

void drop_stream(PulseDevice& pulse) {
    const PulseApi& pa = pulse.pa;
    if (pulse.stream == nullptr) return;
    pa.stream_on_write(pulse.stream, nullptr, nullptr);
    pa.stream_on_state(pulse.stream, nullptr, nullptr);
    pa.stream_disconnect(pulse.stream);
    pa.stream_unref(pulse.stream);
    pulse.stream = nullptr;
}

}  // namespace

PulseDevice* pulse_audio_open(int32_t rate) {
    if (rate < 1) return nullptr;
    auto* device = new (std::nothrow) PulseDevice;
    if (device == nullptr) return nullptr;
    PulseDevice& pulse = *device;
    const PulseApi& pa = pulse.pa;
    if (!load_pulse(pulse.pa)) {
        delete device;
        return nullptr;
    }
    pulse.rate = rate;
    pulse.loop = pa.loop_new();
    if (pulse.loop == nullptr) {
        delete device;
        return nullptr;
    }
    pulse.context = pa.context_new(pa.loop_api(pulse.loop), "vornquix");
    if (pulse.context == nullptr) {
        pulse_audio_close(device);
        return nullptr;
    }
    pa.context_on_state(pulse.context, on_context_state, device);
    // No server of our own: one that is not running means no sound server.
    if (pa.context_connect(pulse.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa.loop_start(pulse.loop) < 0) {
        pulse_audio_close(device);
        return nullptr;
    }
    pa.lock(pulse.loop);
    pa_context_state_t state = pa.context_state(pulse.context);
    while (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) {
        pa.wait(pulse.loop);
        state = pa.context_state(pulse.context);
    }
    pa.unlock(pulse.loop);
    if (state != PA_CONTEXT_READY) {
        pulse_audio_close(device);
        return nullptr;
    }
    return device;
}

bool pulse_audio_start(PulseDevice* device, const int16_t* ring, int32_t frames, int32_t from) {
    PulseDevice& pulse = *device;
    const PulseApi& pa = pulse.pa;
    if (pulse.context == nullptr || pulse.failed.load(std::memory_order_acquire)) return false;
    pa.lock(pulse.loop);
    drop_stream(pulse);
    pulse.ring = ring;
    pulse.ring_frames = frames;
    pulse.ring_from = from > 0 ? static_cast<uint64_t>(from) : 0;
    pulse.written = 0;
    pulse.reported = 0;
    pulse.known_frames = 0;
    pulse.known_ns = platform_monotonic_ns();
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(pulse.rate), 2};
    pulse.stream = pa.stream_new(pulse.context, "vornquix", &spec, nullptr);
    bool ready = false;
    if (pulse.stream != nullptr) {
        const uint32_t bytes_per_ms = static_cast<uint32_t>(pulse.rate) * frame_bytes / 1000u;
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = target_ms * bytes_per_ms;
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = request_ms * bytes_per_ms;
        attributes.fragsize = static_cast<uint32_t>(-1);
        pa.stream_on_state(pulse.stream, on_stream_state, device);
        pa.stream_on_write(pulse.stream, on_write, device);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY);
        if (pa.stream_connect(pulse.stream, nullptr, &attributes, flags, nullptr, nullptr) == 0) {
            pa_stream_state_t state = pa.stream_state(pulse.stream);
            while (state != PA_STREAM_READY && state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) {
                pa.wait(pulse.loop);
                state = pa.stream_state(pulse.stream);
            }
            ready = state == PA_STREAM_READY;
        }
        if (!ready) drop_stream(pulse);
    }
    pa.unlock(pulse.loop);
    return ready;
}

uint64_t pulse_audio_frames_audible(PulseDevice* device) {
    PulseDevice& pulse = *device;
    const PulseApi& pa = pulse.pa;
    if (pulse.loop == nullptr) return 0;
    pa.lock(pulse.loop);
    uint64_t frames = pulse.reported;
    pa_usec_t played_us = 0;
    const uint64_t now = platform_monotonic_ns();
    if (pulse.stream != nullptr && pa.get_time(pulse.stream, &played_us) == 0) {
        frames = frames_in(played_us * 1000u, pulse.rate);
        pulse.known_frames = frames;
        pulse.known_ns = now;
    } else if (pulse.stream != nullptr && pulse.known_frames > 0) {
        // The server went quiet (or away) after it had started: carry on by the clock.
        frames = pulse.known_frames + frames_in(now - pulse.known_ns, pulse.rate);
    }
    // Nothing is heard that was not handed over: while a new stream waits for
    // its sink to start, its timing runs on by the clock (for over a second
    // on a server just started), and a count past the frames handed over
    // would have the ring refilled where the server has yet to read it.
    if (frames > pulse.written) frames = pulse.written;
    if (frames < pulse.reported) frames = pulse.reported;
    pulse.reported = frames;
    pa.unlock(pulse.loop);
    return frames;
}

const char* pulse_audio_failure(const PulseDevice* device) {
    return device->failed.load(std::memory_order_acquire) ? device->failure : nullptr;
}

void pulse_audio_stop(PulseDevice* device) {
    PulseDevice& pulse = *device;
    const PulseApi& pa = pulse.pa;
    if (pulse.loop == nullptr) return;
    pa.lock(pulse.loop);
    drop_stream(pulse);
    pulse.ring = nullptr;
    pulse.ring_frames = 0;
    pulse.reported = 0;
    pulse.known_frames = 0;
    pa.unlock(pulse.loop);
}

void pulse_audio_close(PulseDevice* device) {
    if (device == nullptr) return;
    PulseDevice& pulse = *device;
    const PulseApi& pa = pulse.pa;
    if (pulse.loop != nullptr) {
        pa.lock(pulse.loop);
        drop_stream(pulse);
        if (pulse.context != nullptr) {
            pa.context_on_state(pulse.context, nullptr, nullptr);
            pa.context_disconnect(pulse.context);
        }
        pa.unlock(pulse.loop);
        pa.loop_stop(pulse.loop);
        if (pulse.context != nullptr) pa.context_unref(pulse.context);
        pa.loop_free(pulse.loop);
    }
    delete device;
}
