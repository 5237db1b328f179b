// The sound-server device behind platform_audio_*, tried before SDL's.
#pragma once

#include <cstdint>

// Connects to the running PulseAudio (or PipeWire) server; false when none
// answers or libpulse is not installed.
bool pulse_audio_open(int32_t rate);
// Starts a playback stream looping `ring`; false when the server refuses it.
bool pulse_audio_start(const int16_t* ring, int32_t frames);
// Frames of the ring that have reached the speaker, by the server's timing.
uint64_t pulse_audio_frames_audible();
void pulse_audio_stop();
void pulse_audio_close();
