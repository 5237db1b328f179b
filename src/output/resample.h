// The mixer's inner loops: one stretch of a sample resampled with linear
// interpolation and added into sums. They know nothing of voices, loops or
// ramps: a 64-bit position, an advance per frame (the step, or minus the
// step moving backward), gains or levels, and a count of frames.
#pragma once

#include <cstdint>

#include "output.h"

// The four- and eight-frame paths are x86 code; elsewhere (WebAssembly in a
// page) the mixer goes frame by frame, with the same result.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNQUIX_MIXER_X86 1
#else
#define VORNQUIX_MIXER_X86 0
#endif

// The ramp run: each frame uses the levels as they stand, then steps them;
// the levels reached are left in level_left and level_right.
void resample_ramp(const int16_t* data, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                   double& level_left, double& level_right, double step_left, double step_right, bool vector_path);

// The steady run: the constant gains, frames two at a time; an odd last
// frame takes the levels instead.
void resample_steady(const int16_t* data, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                     double gain_left, double gain_right, double level_left, double level_right, bool vector_path);
