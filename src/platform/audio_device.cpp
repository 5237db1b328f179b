// The platform's audio device in the shape the output stream drives.
#include "audio_device.h"

#include "platform.h"

namespace {

// The stream's device context is the AudioDevice itself, so each operation only casts it back.
AudioDevice* as_device(void* context) { return static_cast<AudioDevice*>(context); }

int open(void* device, int32_t rate) { return platform_audio_open(as_device(device), rate); }
void start(void* device, const int16_t* ring, int32_t frames, int32_t from) {
    platform_audio_start_at(as_device(device), ring, frames, from);
}
uint64_t frames_played(void* device) { return platform_audio_frames_played(as_device(device)); }
void stop(void* device) { platform_audio_stop(as_device(device)); }
void close(void* device) { platform_audio_close(as_device(device)); }
// Returns 0 for an SDL device, whose count is only a model of its buffers, and 1 with the count
// for the sound server or the silent device.
int frames_audible(void* device, uint64_t* frames) { return platform_audio_frames_audible(as_device(device), frames); }
const char* lost(void* device) { return platform_audio_lost(as_device(device)); }
int reopen(void* device) { return platform_audio_reopen(as_device(device)); }

}  // namespace

const AudioDeviceOps& platform_audio_device() {
    // Positional: the entries must keep AudioDeviceOps' member order. Being static, the table
    // lives as long as the program, so the returned reference stays valid.
    static constexpr AudioDeviceOps device = {
        open,  start, frames_played, stop, close, platform_thread_make_current_time_critical, frames_audible,
        lost, reopen,
    };
    return device;
}
