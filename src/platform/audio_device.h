// The platform's audio device for an output stream.
#pragma once

#include "output.h"

// One device per process (the platform has one), so one playing stream.
const AudioDeviceOps& platform_audio_device();
