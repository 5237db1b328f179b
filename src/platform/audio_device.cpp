// The platform's audio device in the shape the output stream drives.
#include "audio_device.h"

#include "platform.h"

const AudioDeviceOps& platform_audio_device() {
    static constexpr AudioDeviceOps device = {
        platform_audio_open, platform_audio_start, platform_audio_frames_played, platform_audio_stop,
        platform_audio_close, platform_thread_make_current_time_critical, platform_audio_frames_audible,
    };
    return device;
}
