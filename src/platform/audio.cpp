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
                     look_up(library, "SDL_UnlockAudioDevice", found.unlock_device);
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
    bool open = false;
    bool silent = false;
    int32_t rate = 0;
    // Shared with SDL's callback thread; touched only under the device lock.
    const int16_t* ring = nullptr;
    int32_t ring_frames = 0;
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
    copy_from_ring(stream, audio.ring, audio.ring_frames, audio.consumed, static_cast<size_t>(frames));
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

void platform_audio_start(AudioDevice* device, const int16_t* ring, int32_t frames) {
    AudioDevice& audio = *device;
    const SdlAudio& sdl = audio.sdl;
    if (!audio.open) return;
    if (audio.pulse) {
        if (pulse_audio_start(audio.pulse, ring, frames)) return;
        // The server refused the stream: play silently by the clock.
        std::fprintf(stderr, "vornquix: the sound server refused the stream; playing silently\n");
        std::snprintf(audio.silent_reason, sizeof audio.silent_reason, "the sound server refused the stream");
        pulse_audio_close(audio.pulse);
        audio.pulse = nullptr;
        audio.silent = true;
    }
    if (audio.silent) {
        audio.silent_started = true;
        audio.silent_start_ns = platform_monotonic_ns();
        return;
    }
    sdl.lock_device(audio.device);
    audio.ring = ring;
    audio.ring_frames = frames;
    audio.looping = ring != nullptr && frames > 0;
    audio.consumed = 0;
    audio.callback_ns = 0;
    audio.callback_frames = 0;
    audio.reported = 0;
    sdl.unlock_device(audio.device);
    sdl.pause_device(audio.device, 0);
}

uint64_t platform_audio_frames_played(AudioDevice* device) {
    AudioDevice& audio = *device;
    const SdlAudio& sdl = audio.sdl;
    if (!audio.open) return 0;
    if (audio.pulse) return pulse_audio_frames_audible(audio.pulse);
    if (audio.silent) {
        if (!audio.silent_started) return 0;
        return frames_in(platform_monotonic_ns() - audio.silent_start_ns, audio.rate);
    }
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
    if (!device->open || !(device->pulse || device->silent)) return 0;
    *frames = platform_audio_frames_played(device);
    return 1;
}

void platform_audio_stop(AudioDevice* device) {
    AudioDevice& audio = *device;
    const SdlAudio& sdl = audio.sdl;
    if (!audio.open) return;
    if (audio.pulse) {
        pulse_audio_stop(audio.pulse);
        return;
    }
    if (audio.silent) {
        audio.silent_started = false;
        return;
    }
    sdl.lock_device(audio.device);
    audio.looping = false;
    audio.ring = nullptr;
    sdl.unlock_device(audio.device);
}

void platform_audio_close(AudioDevice* device) {
    AudioDevice& audio = *device;
    if (!audio.open) return;
    if (audio.pulse) {
        pulse_audio_close(audio.pulse);
    } else if (!audio.silent) {
        audio.sdl.close_device(audio.device);
        audio.sdl.quit_subsystem(SDL_INIT_AUDIO);
    }
    // SDL's functions stay looked up for the next open.
    const SdlAudio sdl = audio.sdl;
    audio = AudioDevice{};
    audio.sdl = sdl;
}
