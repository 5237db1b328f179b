// The mixer's inner loops: one stretch of a sample resampled with linear
// interpolation (or, frame by frame, a cubic or a windowed sinc) and added
// into sums. They know nothing of voices, loops or
// ramps: a 64-bit position, an advance per frame (the step, or minus the
// step moving backward), gains or levels, and a count of frames.
#pragma once

#include <bit>
#include <cstdint>

#include "output.h"

// The eight-frame paths are x86 code; elsewhere (WebAssembly in a
// page) the mixer goes frame by frame, with the same result.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNQUIX_MIXER_X86 1
#else
#define VORNQUIX_MIXER_X86 0
#endif

// The values a stretch reads: `count` of them may be read, the guard values
// after the sample's end included.
struct SampleValues {
    const int16_t* data;
    uint32_t count;
};

#if VORNQUIX_MIXER_X86
// Into two rows of stride 1.
void steady_avx2(SampleValues values, uint64_t p, uint64_t advance, float* left, float* right, int32_t frames,
                 double gain_left, double gain_right, double level_left, double level_right);
void ramp_avx2(SampleValues values, uint64_t p, uint64_t advance, float* left, float* right, int32_t frames,
               double& level_left, double& level_right, double step_left, double step_right);
// The same runs with 512-bit registers.
void ramp_avx512(SampleValues values, uint64_t p, uint64_t advance, float* left, float* right, int32_t frames,
                 double& level_left, double& level_right, double step_left, double step_right);
void steady_avx512(SampleValues values, uint64_t p, uint64_t advance, float* left, float* right, int32_t frames,
                   double gain_left, double gain_right, double level_left, double level_right);
#endif

// Slightly below 2^-31, so the interpolation weight stays below 0.99990.
inline constexpr float interpolation_scale = std::bit_cast<float>(0x2FFFF910u);

// One sample value with the linear interpolation toward the next: the
// integer part of p picks the value, the upper 31 bits of its fraction
// weigh the next.
inline double interpolate(const int16_t* data, uint64_t p) {
    const uint64_t i = Fixed32{p}.integer();
    const double w = static_cast<double>(Fixed32{p}.fraction() >> 1) * static_cast<double>(interpolation_scale);
    const double s0 = data[i];
    return s0 + w * (data[i + 1] - s0);
}

inline void add_frame(const Frames& out, double x, double left, double right) {
    out.left[0] = static_cast<float>(out.left[0] + x * left);
    out.right[0] = static_cast<float>(out.right[0] + x * right);
}

// Frame by frame: the levels step after every frame. This and the steady
// run below stay out of line, so that the callers that take the vector
// paths keep their registers for those.
[[gnu::noinline]] inline void ramp_frames(const int16_t* data, uint64_t p, uint64_t advance, Frames out,
                                          int32_t frames, double& level_left, double& level_right, double step_left,
                                          double step_right) {
    for (int32_t j = 0; j < frames; j++) {
        add_frame(out, interpolate(data, p), level_left, level_right);
        out = out.after(1);
        p += advance;
        level_left += step_left;
        level_right += step_right;
    }
}

// Two frames at a time, their work interleaved; an odd last frame with the
// levels.
[[gnu::noinline]] inline void steady_frames(const int16_t* data, uint64_t p, uint64_t advance, Frames out,
                                            int32_t frames, double gain_left, double gain_right, double level_left,
                                            double level_right) {
    int32_t j = 0;
    for (; j + 2 <= frames; j += 2) {
        const double x0 = interpolate(data, p);
        const double x1 = interpolate(data, p + advance);
        p += advance + advance;
        add_frame(out, x0, gain_left, gain_right);
        add_frame(out.after(1), x1, gain_left, gain_right);
        out = out.after(2);
    }
    if ((frames & 1) != 0) add_frame(out, interpolate(data, p), level_left, level_right);
}

// The ramp run: each frame uses the levels as they stand, then steps them;
// the levels reached are left in level_left and level_right. The wide path
// (512-bit registers) goes only with the vector path.
inline void resample_ramp(SampleValues values, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                          double& level_left, double& level_right, double step_left, double step_right,
                          [[maybe_unused]] bool vector_path, [[maybe_unused]] bool wide_path) {
#if VORNQUIX_MIXER_X86
    if (vector_path && wide_path && out.stride == 1) {
        ramp_avx512(values, p, advance, out.left, out.right, frames, level_left, level_right, step_left, step_right);
        return;
    }
    if (vector_path && out.stride == 1) {
        ramp_avx2(values, p, advance, out.left, out.right, frames, level_left, level_right, step_left, step_right);
        return;
    }
#endif
    ramp_frames(values.data, p, advance, out, frames, level_left, level_right, step_left, step_right);
}

// The steady run: the constant gains, frames two at a time; an odd last
// frame takes the levels instead. The wide path (512-bit registers) goes
// only with the vector path.
inline void resample_steady(SampleValues values, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                            double gain_left, double gain_right, double level_left, double level_right,
                            [[maybe_unused]] bool vector_path, [[maybe_unused]] bool wide_path) {
#if VORNQUIX_MIXER_X86
    if (vector_path && wide_path && out.stride == 1) {
        steady_avx512(values, p, advance, out.left, out.right, frames, gain_left, gain_right, level_left, level_right);
        return;
    }
    if (vector_path && out.stride == 1) {
        steady_avx2(values, p, advance, out.left, out.right, frames, gain_left, gain_right, level_left, level_right);
        return;
    }
#endif
    steady_frames(values.data, p, advance, out, frames, gain_left, gain_right, level_left, level_right);
}

// ---------------------------------------------------------------------------
// The cubic and sinc interpolations, frame by frame: they read values on
// both sides of a position, so they see the sample's loop. A voice inside
// its loop hears the loop all round: past a forward loop's end its start,
// before its start its end; a ping-pong loop mirrored half a value beyond
// each end. Before the first value stands the first, past the end of an
// unlooped sample silence.
struct TapSource {
    const int16_t* data;
    uint32_t length;      // values (the guard values after them are not read)
    uint32_t loop_start;  // samples
    uint32_t loop_end;
    uint8_t loop_mode;    // loop_none, loop_forward or loop_pingpong
};

// Values each side of a position: the cubic reads 1 before and 2 from it
// on, the sinc 3 before and 4 from it on.
constexpr int sinc_taps = 8;
constexpr int sinc_phase_bits = 10;  // the fraction quantised to 1/1024 of a value
constexpr int sinc_phases = 1 << sinc_phase_bits;

// The sinc's weights for each quantised fraction, for the values at -3..+4
// from the position's integer part; built once (a few hundred microseconds)
// on the first call, read-only after.
struct SincTable {
    float weights[sinc_phases][sinc_taps];
};
const SincTable& sinc_table();

// As resample_ramp and resample_steady, with `mode` cubic or sinc.
void resample_ramp_tapped(Interpolation mode, const TapSource& source, uint64_t p, uint64_t advance, Frames out,
                          int32_t frames, double& level_left, double& level_right, double step_left,
                          double step_right);
void resample_steady_tapped(Interpolation mode, const TapSource& source, uint64_t p, uint64_t advance, Frames out,
                            int32_t frames, double gain_left, double gain_right, double level_left,
                            double level_right);
