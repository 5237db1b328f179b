// The audio device on Windows: the wave-out device playing the stream's
// ring as one buffer that loops until it is stopped, the mixer thread
// refilling behind the play position it reads. Where no wave-out device
// opens, a silent stand-in counts frames by the clock.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "platform.h"
#include "win32.h"

constexpr int32_t frame_bytes = 4;  // 16-bit stereo

// Everything one device holds.
struct AudioDevice {
    HWAVEOUT handle = nullptr;
    bool open = false;
    bool silent = false;
    int32_t rate = 0;
    // The ring's laps, and before them, after a start at a frame past its
    // first, the rest of the ring from there once.
    WAVEHDR header{};
    WAVEHDR lead{};
    bool queued = false;  // the headers are prepared and written
    // Once the device reported an error (until it is opened again), and why.
    bool lost = false;
    char lost_reason[160] = {};
    // The play position is read by the mixer thread and the frame loop.
    SRWLOCK lock = SRWLOCK_INIT;
    uint32_t last_raw = 0;    // the device's 32-bit position, in its own unit
    uint64_t raw_total = 0;   // the same, widened past its wrap
    uint32_t raw_per_frame = 1;
    // The position moves in steps (10 ms under Wine): for the pictures, the
    // clock carries it on between two by at most one step.
    uint64_t position = 0;    // frames, as the device last said
    uint64_t moved_ns = 0;    // when it last moved
    uint64_t step = 0;        // frames of that move
    uint64_t reported = 0;    // the audible count never goes backwards
    // The silent device, and why it plays.
    char silent_reason[256] = {};
    bool silent_started = false;
    uint64_t silent_start_ns = 0;
};

namespace {

using WaveOut = AudioDevice;

std::string wave_error_text(MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR) {
        std::snprintf(text, sizeof text, "wave-out error %u", code);
    }
    return text;
}

void play_silently(WaveOut& audio, const std::string& reason) {
    std::snprintf(audio.silent_reason, sizeof audio.silent_reason, "%s", reason.c_str());
    audio.silent = true;
}

// The device's position in frames since the start, widened to 64 bits
// (the 32-bit count wraps after 27 hours of samples, 6.8 of bytes).
// Under the lock.
uint64_t read_position(WaveOut& audio) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    const MMRESULT result = waveOutGetPosition(audio.handle, &time, sizeof time);
    if (result != MMSYSERR_NOERROR) {
        // The device is gone (unplugged, its driver stopped): whoever watches it tries again.
        if (!audio.lost) {
            std::snprintf(audio.lost_reason, sizeof audio.lost_reason, "%s", wave_error_text(result).c_str());
            audio.lost = true;
        }
        return audio.position;
    }
    // A driver may answer in another unit than the one asked for.
    uint32_t raw = 0;
    if (time.wType == TIME_SAMPLES) {
        raw = time.u.sample;
        audio.raw_per_frame = 1;
    } else if (time.wType == TIME_BYTES) {
        raw = time.u.cb;
        audio.raw_per_frame = frame_bytes;
    } else {
        return audio.position;
    }
    audio.raw_total += static_cast<uint32_t>(raw - audio.last_raw);
    audio.last_raw = raw;
    return audio.raw_total / audio.raw_per_frame;
}

void unqueue(WaveOut& audio) {
    if (!audio.queued) return;
    // Reset hands the buffer back at once and sets the position to 0.
    waveOutReset(audio.handle);
    if (audio.lead.lpData != nullptr) waveOutUnprepareHeader(audio.handle, &audio.lead, sizeof audio.lead);
    waveOutUnprepareHeader(audio.handle, &audio.header, sizeof audio.header);
    audio.header = WAVEHDR{};
    audio.lead = WAVEHDR{};
    audio.queued = false;
}

// Queues the ring from ring frame `from`: the rest of it once, then its laps.
// The result of the first call that failed.
MMRESULT queue_ring(WaveOut& audio, const int16_t* ring, int32_t frames, int32_t from) {
    // The ring itself is the buffer: the device reads it afresh on every
    // lap, so what the mixer thread writes behind the position is heard.
    auto* data = reinterpret_cast<LPSTR>(const_cast<int16_t*>(ring));
    audio.header.lpData = data;
    audio.header.dwBufferLength = static_cast<DWORD>(frames) * frame_bytes;
    audio.header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    audio.header.dwLoops = 0xFFFFFFFFu;  // 270 years of a two-second ring
    MMRESULT result = MMSYSERR_NOERROR;
    if (from > 0 && from < frames) {
        audio.lead.lpData = data + static_cast<size_t>(from) * frame_bytes;
        audio.lead.dwBufferLength = static_cast<DWORD>(frames - from) * frame_bytes;
        result = waveOutPrepareHeader(audio.handle, &audio.lead, sizeof audio.lead);
        if (result == MMSYSERR_NOERROR) result = waveOutWrite(audio.handle, &audio.lead, sizeof audio.lead);
        if (result != MMSYSERR_NOERROR) {
            waveOutReset(audio.handle);
            waveOutUnprepareHeader(audio.handle, &audio.lead, sizeof audio.lead);
            audio.lead = WAVEHDR{};
            return result;
        }
    }
    result = waveOutPrepareHeader(audio.handle, &audio.header, sizeof audio.header);
    if (result == MMSYSERR_NOERROR) {
        result = waveOutWrite(audio.handle, &audio.header, sizeof audio.header);
        if (result == MMSYSERR_NOERROR) {
            audio.queued = true;
            return result;
        }
        waveOutUnprepareHeader(audio.handle, &audio.header, sizeof audio.header);
    }
    waveOutReset(audio.handle);
    if (audio.lead.lpData != nullptr) waveOutUnprepareHeader(audio.handle, &audio.lead, sizeof audio.lead);
    audio.header = WAVEHDR{};
    audio.lead = WAVEHDR{};
    return result;
}

void reset_counts(WaveOut& audio) {
    AcquireSRWLockExclusive(&audio.lock);
    audio.last_raw = 0;
    audio.raw_total = 0;
    audio.position = 0;
    audio.moved_ns = 0;
    audio.step = 0;
    audio.reported = 0;
    ReleaseSRWLockExclusive(&audio.lock);
}

MMRESULT open_wave_out(WaveOut& audio, int32_t rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = frame_bytes;
    format.nAvgBytesPerSec = static_cast<DWORD>(rate) * frame_bytes;
    const MMRESULT result = waveOutOpen(&audio.handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) audio.handle = nullptr;
    return result;
}

}  // namespace

AudioDevice* platform_audio_create() { return new (std::nothrow) AudioDevice; }

void platform_audio_destroy(AudioDevice* device) {
    if (device == nullptr) return;
    platform_audio_close(device);
    delete device;
}

int platform_audio_open(AudioDevice* device, int32_t rate) {
    WaveOut& audio = *device;
    platform_audio_close(device);
    if (rate < 1) return 0;
    audio.rate = rate;
    audio.open = true;
    const MMRESULT result = open_wave_out(audio, rate);
    if (result == MMSYSERR_NOERROR) return 1;
    const std::string reason = wave_error_text(result);
    std::fprintf(stderr, "vornquix: no audio device could be opened (%s); playing silently\n", reason.c_str());
    play_silently(audio, reason);
    return 1;
}

int platform_audio_is_silent(const AudioDevice* device) {
    const WaveOut& audio = *device;
    return audio.open && audio.silent ? 1 : 0;
}

const char* platform_audio_silent_reason(const AudioDevice* device) {
    const WaveOut& audio = *device;
    return platform_audio_is_silent(device) ? audio.silent_reason : "";
}

void platform_audio_start(AudioDevice* device, const int16_t* ring, int32_t frames) {
    platform_audio_start_at(device, ring, frames, 0);
}

void platform_audio_start_at(AudioDevice* device, const int16_t* ring, int32_t frames, int32_t from) {
    WaveOut& audio = *device;
    if (!audio.open || audio.lost) return;
    if (!audio.silent) {
        unqueue(audio);
        if (ring == nullptr || frames < 1) return;
        reset_counts(audio);
        const MMRESULT result = queue_ring(audio, ring, frames, from);
        if (result == MMSYSERR_NOERROR) return;
        // A device that refuses the buffer is a lost one: whoever watches it
        // tries again.
        std::snprintf(audio.lost_reason, sizeof audio.lost_reason, "the wave-out device refused the buffer: %s",
                      wave_error_text(result).c_str());
        audio.lost = true;
        return;
    }
    audio.silent_started = true;
    audio.silent_start_ns = platform_monotonic_ns();
}

// Reads the device's position (under the lock) and returns it; notes when
// it moved and by how much.
static uint64_t update_position(WaveOut& audio, uint64_t now) {
    const uint64_t device = read_position(audio);
    if (device != audio.position) {
        const uint64_t longest_step = static_cast<uint64_t>(audio.rate) / 10;
        audio.step = std::min(device - audio.position, longest_step);
        audio.position = device;
        audio.moved_ns = now;
    }
    return audio.position;
}

uint64_t platform_audio_frames_played(AudioDevice* device) {
    WaveOut& audio = *device;
    if (!audio.open) return 0;
    if (audio.silent) {
        if (!audio.silent_started) return 0;
        return frames_in(platform_monotonic_ns() - audio.silent_start_ns, audio.rate);
    }
    if (!audio.queued) return 0;
    // The device's own count, never more: the mixer thread rewrites the ring
    // behind it, and the device may not have read what lies past it yet.
    AcquireSRWLockExclusive(&audio.lock);
    const uint64_t played = update_position(audio, platform_monotonic_ns());
    ReleaseSRWLockExclusive(&audio.lock);
    return played;
}

int platform_audio_frames_audible(AudioDevice* device, uint64_t* frames) {
    WaveOut& audio = *device;
    if (!audio.open) return 0;
    if (audio.silent || !audio.queued) {
        *frames = platform_audio_frames_played(device);
        return 1;
    }
    // For the pictures, the clock carries the count on between the device's
    // steps, by at most one step.
    AcquireSRWLockExclusive(&audio.lock);
    const uint64_t now = platform_monotonic_ns();
    uint64_t audible = update_position(audio, now);
    if (audio.step > 0) audible += std::min(frames_in(now - audio.moved_ns, audio.rate), audio.step);
    if (audible < audio.reported) audible = audio.reported;
    audio.reported = audible;
    ReleaseSRWLockExclusive(&audio.lock);
    *frames = audible;
    return 1;
}

const char* platform_audio_lost(AudioDevice* device) {
    WaveOut& audio = *device;
    if (!audio.open || audio.silent) return nullptr;
    if (!audio.lost && audio.queued) {
        AcquireSRWLockExclusive(&audio.lock);
        update_position(audio, platform_monotonic_ns());
        ReleaseSRWLockExclusive(&audio.lock);
    }
    return audio.lost ? audio.lost_reason : nullptr;
}

int platform_audio_reopen(AudioDevice* device) {
    WaveOut& audio = *device;
    if (!audio.open || audio.silent) return 0;
    if (audio.handle != nullptr) {
        unqueue(audio);
        waveOutClose(audio.handle);
        audio.handle = nullptr;
    }
    audio.queued = false;
    if (open_wave_out(audio, audio.rate) != MMSYSERR_NOERROR) return 0;
    audio.lost = false;
    return 1;
}

void platform_audio_stop(AudioDevice* device) {
    WaveOut& audio = *device;
    if (!audio.open) return;
    if (audio.silent) {
        audio.silent_started = false;
        return;
    }
    unqueue(audio);
}

void platform_audio_close(AudioDevice* device) {
    WaveOut& audio = *device;
    if (!audio.open) return;
    if (!audio.silent && audio.handle != nullptr) {
        unqueue(audio);
        waveOutClose(audio.handle);
    }
    audio.handle = nullptr;
    audio.open = false;
    audio.silent = false;
    audio.silent_reason[0] = '\0';
    audio.silent_started = false;
    audio.reported = 0;
    audio.lost = false;
    audio.lost_reason[0] = '\0';
}
