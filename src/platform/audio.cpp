// The audio device: a PulseAudio (or PipeWire) server's stream where one
// answers, else SDL2 audio pulling frames from one looping ring, or, where
// no device opens, a silent stand-in that counts frames by the clock. SDL2
// is looked up when a device is first opened, so that programs which never
// open one (the offline renderer) do not load it and its dependencies. Each
// device is an instance of its own: its backend's functions, its ring and
// its counts.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "audio_backends.h"
#include "platform.h"

namespace {

struct SdlAudio {
    decltype(&SDL_InitSubSystem) init_subsystem;
    decltype(&SDL_QuitSubSystem) quit_subsystem;
    decltype(&SDL_GetError) get_error;
    decltype(&SDL_OpenAudioDevice) open_device;
    decltype(&SDL_CloseAudioDevice) close_device;
    decltype(&SDL_PauseAudioDevice) pause_device;
    decltype(&SDL_LockAudioDevice) lock_device;
    decltype(&SDL_UnlockAudioDevice) unlock_device;
    decltype(&SDL_GetAudioDeviceStatus) device_status;
};

// Null on success (`sdl` filled), else why SDL2 is not there.
const char* load_sdl(SdlAudio& sdl) {
    if (sdl.open_device) return nullptr;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!library) return "SDL2 is not installed";
    SdlAudio found{};
    const bool all = look_up(library, "SDL_InitSubSystem", found.init_subsystem) &&
                     look_up(library, "SDL_QuitSubSystem", found.quit_subsystem) &&
                     look_up(library, "SDL_GetError", found.get_error) &&
                     look_up(library, "SDL_OpenAudioDevice", found.open_device) &&
                     look_up(library, "SDL_CloseAudioDevice", found.close_device) &&
                     look_up(library, "SDL_PauseAudioDevice", found.pause_device) &&
                     look_up(library, "SDL_LockAudioDevice", found.lock_device) &&
                     look_up(library, "SDL_UnlockAudioDevice", found.unlock_device) &&
                     look_up(library, "SDL_GetAudioDeviceStatus", found.device_status);
    if (!all) return "SDL2 lacks its audio functions";
    sdl = found;
    return nullptr;
}

// alsa-lib's error handler type, declared here so that its headers are not needed.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);

void alsa_says_nothing(const char*, int, const char*, int, const char*, ...) {}

// Without a sound card, ALSA's probe prints a screenful of its own lines
// before SDL gives up: our one line says it better.
void quiet_alsa() {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    if (!library) library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!library) return;
    using SetHandler = int (*)(AlsaErrorHandler);
    const auto set_handler = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
    if (set_handler) set_handler(alsa_says_nothing);
}

// A sound server is tried first unless SDL_AUDIODRIVER asks for another driver.
bool server_wanted() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver == nullptr || driver[0] == '\0') return true;
    const std::string wanted = driver;
    return wanted.find("pulse") != std::string::npos || wanted.find("pipewire") != std::string::npos;
}

}  // namespace

// One device: its backend, the ring it loops and the count of frames played.
struct AudioDevice {
    SdlAudio sdl{};  // SDL2's functions, once looked up
    SDL_AudioDeviceID device = 0;
    PulseDevice* pulse = nullptr;  // the sound server's stream, when it plays
    bool server = false;           // the sound server is the backend (connected or not)
    bool open = false;
    bool silent = false;
    // Once the backend failed (until it is opened again), and why.
    bool lost = false;
    char lost_reason[160] = {};
    int32_t rate = 0;
    // Shared with SDL's callback thread; touched only under the device lock.
    const int16_t* ring = nullptr;
    int32_t ring_frames = 0;
    uint64_t ring_from = 0;       // the ring frame the start began at
    bool looping = false;
    uint64_t consumed = 0;        // frames handed to SDL since the start
    uint64_t callback_ns = 0;     // when the last callback ran
    uint64_t callback_frames = 0; // frames the last callback delivered
    uint64_t reported = 0;        // the count never goes backwards
    // The silent device, and why it plays.
    char silent_reason[256] = {};
    bool silent_started = false;
    uint64_t silent_start_ns = 0;
};

namespace {

constexpr int32_t frame_bytes = 4;  // 16-bit stereo

void audio_callback(void* user, Uint8* stream, int length) {
    AudioDevice& audio = *static_cast<AudioDevice*>(user);
    const int32_t frames = length / frame_bytes;
    if (!audio.looping || !audio.ring || audio.ring_frames <= 0) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    copy_from_ring(stream, audio.ring, audio.ring_frames, audio.ring_from + audio.consumed, static_cast<size_t>(frames));
    audio.consumed += static_cast<uint64_t>(frames);
    audio.callback_ns = platform_monotonic_ns();
    audio.callback_frames = static_cast<uint64_t>(frames);
}

// Null when the device is open, else the reason.
const char* open_sdl_device(AudioDevice& audio, int32_t rate) {
    SdlAudio& sdl = audio.sdl;
    if (const char* missing = load_sdl(sdl)) return missing;
    quiet_alsa();
    if (sdl.init_subsystem(SDL_INIT_AUDIO) != 0) return sdl.get_error();
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = audio_callback;
    wanted.userdata = &audio;
    SDL_AudioSpec obtained{};
    audio.device = sdl.open_device(nullptr, 0, &wanted, &obtained, 0);
    if (audio.device == 0) {
        std::snprintf(audio.silent_reason, sizeof audio.silent_reason, "%s", sdl.get_error());
        sdl.quit_subsystem(SDL_INIT_AUDIO);
        return audio.silent_reason;
    }
    return nullptr;
}

}  // namespace

AudioDevice* platform_audio_create() { return new (std::nothrow) AudioDevice; }

void platform_audio_destroy(AudioDevice* device) {
    if (device == nullptr) return;
    platform_audio_close(device);
    delete device;
}

int platform_audio_open(AudioDevice* device, int32_t rate) {
    platform_audio_close(device);
    if (rate < 1) return 0;
    AudioDevice& audio = *device;
    audio.rate = rate;
    audio.open = true;
    if (server_wanted()) audio.pulse = pulse_audio_open(rate);
    audio.server = audio.pulse != nullptr;
    if (audio.pulse) return 1;
    const char* reason = open_sdl_device(audio, rate);
    if (!reason) {
        audio.silent = false;
        return 1;
    }
    std::fprintf(stderr, "vornquix: no sound server answered and no audio device could be opened (%s); playing silently\n",
                 reason);
    // The reason may already sit in silent_reason (SDL's own words).
    if (reason != audio.silent_reason) std::snprintf(audio.silent_reason, sizeof audio.silent_reason, "%s", reason);
    audio.silent = true;
    return 1;
}

int platform_audio_is_silent(const AudioDevice* device) { return device->open && device->silent ? 1 : 0; }

const char* platform_audio_silent_reason(const AudioDevice* device) {
    return platform_audio_is_silent(device) ? device->silent_reason : "";
}

namespace {

// The ring from ring frame `from` on, its count from 0.
void start_from(AudioDevice& audio, const int16_t* ring, int32_t frames, int32_t from) {
    const SdlAudio& sdl = audio.sdl;
    if (audio.server) {
        if (audio.pulse && pulse_audio_start(audio.pulse, ring, frames, from)) return;
        // A server that refuses the stream (or has gone) is a lost device:
        // whoever watches it tries again.
        const char* why = audio.pulse ? pulse_audio_failure(audio.pulse) : nullptr;
        std::snprintf(audio.lost_reason, sizeof audio.lost_reason, "%s",
                      why ? why : "the sound server refused the stream");
        audio.lost = true;
        return;
    }
    if (audio.silent) {
        audio.silent_started = true;
        audio.silent_start_ns = platform_monotonic_ns();
        return;
    }
    sdl.lock_device(audio.device);
    audio.ring = ring;
    audio.ring_frames = frames;
    audio.ring_from = from > 0 ? static_cast<uint64_t>(from) : 0;
    audio.looping = ring != nullptr && frames > 0;
    audio.consumed = 0;
    audio.callback_ns = 0;
    audio.callback_frames = 0;
    audio.reported = 0;
    sdl.unlock_device(audio.device);
    sdl.pause_device(audio.device, 0);
}

void close_backend(AudioDevice& audio) {
    if (audio.server) {
        pulse_audio_close(audio.pulse);
        audio.pulse = nullptr;
    } else if (!audio.silent && audio.device != 0) {
        audio.sdl.close_device(audio.device);
        audio.sdl.quit_subsystem(SDL_INIT_AUDIO);
        audio.device = 0;
    }
}

}  // namespace

void platform_audio_start(AudioDevice* device, const int16_t* ring, int32_t frames) {
    platform_audio_start_at(device, ring, frames, 0);
}

void platform_audio_start_at(AudioDevice* device, const int16_t* ring, int32_t frames, int32_t from) {
    if (!device->open || device->lost) return;
    start_from(*device, ring, frames, from);
}

uint64_t platform_audio_frames_played(AudioDevice* device) {
    AudioDevice& audio = *device;
    const SdlAudio& sdl = audio.sdl;
    if (!audio.open) return 0;
    if (audio.server) return audio.pulse ? pulse_audio_frames_audible(audio.pulse) : 0;
    if (audio.silent) {
        if (!audio.silent_started) return 0;
        return frames_in(platform_monotonic_ns() - audio.silent_start_ns, audio.rate);
    }
    if (audio.device == 0) return 0;
    sdl.lock_device(audio.device);
    // What the last callback handed over is queued behind about one more
    // buffer: the audible frame trails the consumed count by two buffers
    // right after a callback and by one just before the next.
    uint64_t played = 0;
    const uint64_t queued = 2 * audio.callback_frames;
    if (audio.consumed > 0) {
        uint64_t ahead = frames_in(platform_monotonic_ns() - audio.callback_ns, audio.rate);
        if (ahead > audio.callback_frames) ahead = audio.callback_frames;
        uint64_t reached = audio.consumed + ahead;
        played = reached > queued ? reached - queued : 0;
    }
    if (played < audio.reported) played = audio.reported;
    audio.reported = played;
    sdl.unlock_device(audio.device);
    return played;
}

int platform_audio_frames_audible(AudioDevice* device, uint64_t* frames) {
    // SDL's drivers give no timing of their own: only a model of their buffers.
    if (!device->open || !(device->server || device->silent)) return 0;
    *frames = platform_audio_frames_played(device);
    return 1;
}

const char* platform_audio_lost(AudioDevice* device) {
    AudioDevice& audio = *device;
    if (!audio.open || audio.silent) return nullptr;
    if (audio.lost) return audio.lost_reason;
    if (audio.server) {
        const char* why = audio.pulse ? pulse_audio_failure(audio.pulse) : "the sound server is gone";
        if (why == nullptr) return nullptr;
        std::snprintf(audio.lost_reason, sizeof audio.lost_reason, "%s", why);
    } else {
        // SDL marks a device it lost (unplugged, its driver gone) as stopped.
        if (audio.device == 0 || audio.sdl.device_status(audio.device) != SDL_AUDIO_STOPPED) return nullptr;
        std::snprintf(audio.lost_reason, sizeof audio.lost_reason, "the audio device was removed");
    }
    audio.lost = true;
    return audio.lost_reason;
}

int platform_audio_reopen(AudioDevice* device) {
    AudioDevice& audio = *device;
    if (!audio.open || audio.silent) return 0;
    close_backend(audio);
    if (audio.server) {
        audio.pulse = pulse_audio_open(audio.rate);
        if (audio.pulse == nullptr) return 0;
    } else if (open_sdl_device(audio, audio.rate) != nullptr) {
        audio.device = 0;
        return 0;
    }
    audio.lost = false;
    return 1;
}

void platform_audio_stop(AudioDevice* device) {
    AudioDevice& audio = *device;
    const SdlAudio& sdl = audio.sdl;
    if (!audio.open) return;
    if (audio.server) {
        if (audio.pulse) pulse_audio_stop(audio.pulse);
        return;
    }
    if (audio.silent) {
        audio.silent_started = false;
        return;
    }
    if (audio.device == 0) return;
    sdl.lock_device(audio.device);
    audio.looping = false;
    audio.ring = nullptr;
    sdl.unlock_device(audio.device);
}

void platform_audio_close(AudioDevice* device) {
    AudioDevice& audio = *device;
    if (!audio.open) return;
    close_backend(audio);
    // SDL's functions stay looked up for the next open.
    const SdlAudio sdl = audio.sdl;
    audio = AudioDevice{};
    audio.sdl = sdl;
}
