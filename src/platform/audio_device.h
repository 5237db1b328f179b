// The platform's audio device for an output stream.
#pragma once

#include "output.h"

// The platform's device operations in the shape the output stream drives;
// the stream's device context is an AudioDevice (platform.h).
const AudioDeviceOps& platform_audio_device();
