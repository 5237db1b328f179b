// What the audio devices behind platform_audio_* share: the sound server's
// device, tried before SDL's, and the small helpers both build on.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// One connection to the sound server, with its stream once started.
struct PulseDevice;
// Connects to the running PulseAudio (or PipeWire) server; null when none
// answers or libpulse is not installed.
PulseDevice* pulse_audio_open(int32_t rate);
// Starts a playback stream looping `ring` from ring frame `from` on; false
// when the server refuses it.
bool pulse_audio_start(PulseDevice* pulse, const int16_t* ring, int32_t frames, int32_t from);
// Why the connection or its stream failed (the server went away); null
// while they hold.
const char* pulse_audio_failure(const PulseDevice* pulse);
// Frames of the ring that have reached the speaker, by the server's timing.
uint64_t pulse_audio_frames_audible(PulseDevice* pulse);
void pulse_audio_stop(PulseDevice* pulse);
// Disconnects and frees the device; harmless on null.
void pulse_audio_close(PulseDevice* pulse);

// A function of a library opened with dlopen; false when it lacks one.
template <typename F>
bool look_up(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Copies `frames` 16-bit stereo frames of the looping ring (`ring_frames`
// frames, at least 1) into `out`, from the frame `from` frames after its
// start, wrapping at its end.
inline void copy_from_ring(uint8_t* out, const int16_t* ring, int32_t ring_frames, uint64_t from, size_t frames) {
    constexpr size_t frame_bytes = 4;
    const auto length = static_cast<size_t>(ring_frames);
    auto at = static_cast<size_t>(from % length);
    size_t done = 0;
    while (done < frames) {
        size_t piece = length - at;
        if (piece > frames - done) piece = frames - done;
        std::memcpy(out + done * frame_bytes, ring + at * 2, piece * frame_bytes);
        done += piece;
        at = 0;
    }
}
