// The resampling mixer: walks each voice's sample with its 32.32 step,
// interpolates linearly, glides every gain change over a short ramp and
// wraps, reflects or ends the voice at its loop boundary. Work is cut into
// stretches that end exactly at a boundary or at the end of a ramp, so the
// inner loops test nothing but the frame count.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "output.h"

// The four- and eight-frame paths are x86 code; elsewhere (WebAssembly in a
// page) the mixer goes frame by frame, with the same result.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNQUIX_MIXER_X86 1
#else
#define VORNQUIX_MIXER_X86 0
#endif

namespace {

__extension__ typedef __int128 Wide;  // positions while a stretch is worked out

// 1/255 stored one unit in the last place below the correctly rounded value.
constexpr float gain_scale = std::bit_cast<float>(0x3B808080u);
// Slightly below 2^-31, so the interpolation weight stays below 0.99990.
constexpr float interpolation_scale = std::bit_cast<float>(0x2FFFF910u);
constexpr float level_scale = 1.0f / 256.0f;

constexpr Wide one = static_cast<Wide>(1) << 32;  // one sample in 2^-32 units
// A boundary this far away (in samples) is not looked at: no stretch, at
// most a block long with a step below 256, reaches it.
constexpr uint64_t far_boundary = static_cast<uint64_t>(1) << 56;
// Positions and lengths stay below 2^31 samples, so a position always fits
// a signed 64-bit value.
constexpr uint32_t max_length = 0x7FFFFFF0u;

// The part of a sample a voice may play and how its end is handled.
struct Loop {
    const int16_t* data;
    uint32_t length;    // values the data holds, besides the 8 guard values
    uint32_t start;     // L0, samples
    uint32_t end;       // E, samples
    uint32_t span;      // E - L0
    uint8_t mode;       // loop_none, loop_forward or loop_pingpong
};

Loop loop_of(const Sample& sample) {
    Loop loop{};
    loop.data = sample.data;
    loop.length = sample.data ? sample.length : 0;
    if (loop.length > max_length) loop.length = max_length;
    // A loop reaching past the data ends with the data.
    uint64_t end = static_cast<uint64_t>(sample.loop_start) + sample.loop_length;
    loop.end = static_cast<uint32_t>(end < loop.length ? end : loop.length);
    loop.start = sample.loop_start < loop.end ? sample.loop_start : loop.end;
    loop.span = loop.end - loop.start;
    loop.mode = sample.loop_mode;
    // An empty loop could never be left: the voice ends like an unlooped one.
    if ((loop.mode != loop_forward && loop.mode != loop_pingpong) || loop.span == 0) loop.mode = loop_none;
    return loop;
}

struct Stretch {
    int32_t frames;
    bool at_boundary;
    Wide mirror;  // the start boundary a backward stretch runs to
};

uint64_t ceil_divide(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Whether mixing `frames` frames from p reads only values 0 .. length + 7.
bool reads_in_bounds(const Loop& loop, Wide p, uint64_t step, bool backward, int32_t frames) {
    if (frames <= 0) return true;
    const Wide travel = static_cast<Wide>(step) * (frames - 1);
    const Wide lowest = backward ? p - travel : p;
    const Wide highest = backward ? p : p + travel;
    return lowest >= 0 && (highest >> 32) + 1 <= static_cast<Wide>(loop.length) + 7;
}

// Whether the 24-bit count below, ceil(d24 / step24), would exceed `frames`
// and pass as surely in bounds: then the stretch runs all its frames, and
// two products tell so without the division.
inline bool beyond_with_room(uint64_t d24, uint64_t step24, uint64_t step, bool backward, Wide mirror,
                             int32_t frames) {
    // step24 < 2^32 and frames < 2^31, so no product overflows.
    return d24 > step24 * static_cast<uint64_t>(frames) && d24 <= step24 * ((uint64_t{1} << 24) - 1) &&
           step < (uint64_t{256} << 32) && (!backward || mirror > 0);
}

// Step 1: how far the stretch may go and whether it ends on the boundary.
// The frames to the boundary are counted with 24 fraction bits as the
// player has always done; the exact count takes over only where that count
// would read outside the sample or divide by zero.
inline Stretch plan_stretch(const Loop& loop, Wide p, uint64_t step, bool backward, int32_t frames) {
    Stretch s{frames, false, 0};
    uint64_t distance;
    if (backward) {
        // Below its loop start (rewound there) a voice turns at the sample's start.
        s.mirror = p >= static_cast<Wide>(loop.start) * one ? static_cast<Wide>(loop.start) * one : 0;
        distance = p > s.mirror ? static_cast<uint64_t>(p - s.mirror) : 0;
    } else {
        const Wide end = static_cast<Wide>(loop.end) * one;
        distance = p < end ? static_cast<uint64_t>(end - p) : 0;
    }
    const auto exact = [&] { return distance == 0 ? 0 : step == 0 ? UINT64_MAX : ceil_divide(distance, step); };
    uint64_t k;
    const uint64_t step24 = static_cast<uint32_t>(step >> 8);
    if (distance >= far_boundary || step24 == 0) {
        k = exact();
    } else if (beyond_with_room(distance >> 8, step24, step, backward, s.mirror, frames)) {
        return s;  // the division's result would only say "not in this stretch"
    } else {
        k = ceil_divide(distance >> 8, step24);
        // With a step below 256 samples the 24-bit count overshoots by less
        // than 255 units a frame, so for fewer than 2^24 frames by less than
        // a sample: always in bounds, except below a start mirror at 0.
        const bool surely_in_bounds = step < (uint64_t{256} << 32) && k < (uint64_t{1} << 24) &&
                                      (!backward || s.mirror > 0);
        const auto mixed = static_cast<int32_t>(k < static_cast<uint64_t>(frames) ? k : static_cast<uint64_t>(frames));
        if (!surely_in_bounds && !reads_in_bounds(loop, p, step, backward, mixed)) k = exact();
    }
    if (k <= static_cast<uint64_t>(frames)) {
        s.frames = static_cast<int32_t>(k);
        s.at_boundary = true;
    }
    return s;
}

// One sample value with the linear interpolation toward the next.
inline double interpolate(const int16_t* data, uint64_t p) {
    const uint64_t i = p >> 32;
    const double w = static_cast<double>(static_cast<uint32_t>(p) >> 1) * static_cast<double>(interpolation_scale);
    const double s0 = data[i];
    return s0 + w * (data[i + 1] - s0);
}

// Where a stretch's sums go: a row of left and a row of right sums, `stride`
// floats from frame to frame (1 in the mixer's own rows, 2 in an interleaved
// buffer).
struct Frames {
    float* left;
    float* right;
    ptrdiff_t stride;
    Frames after(int32_t frames) const { return {left + frames * stride, right + frames * stride, stride}; }
};

inline void add_frame(const Frames& out, double x, double left, double right) {
    out.left[0] = static_cast<float>(out.left[0] + x * left);
    out.right[0] = static_cast<float>(out.right[0] + x * right);
}

#if VORNQUIX_MIXER_X86
// Frames four at a time where the processor has AVX2. The arithmetic is the
// same as frame by frame (double precision, no fused multiply-add, each sum
// rounded into the float buffer), so the output is bit for bit the same.
// Frame counts are multiples of 4.
struct Interpolator4 {
    const int16_t* data;
    uint64_t p;
    uint64_t advance;
    __m128i fractions;  // low words move on their own: a sum's low word needs only low words
    __m128i fraction_advance;
};

__attribute__((target("avx2"))) Interpolator4 interpolator4(const int16_t* data, uint64_t p, uint64_t advance) {
    const auto a = static_cast<uint32_t>(advance);
    const auto f = static_cast<uint32_t>(p);
    return {data, p, advance,
            _mm_setr_epi32(static_cast<int32_t>(f), static_cast<int32_t>(f + a), static_cast<int32_t>(f + 2 * a),
                           static_cast<int32_t>(f + 3 * a)),
            _mm_set1_epi32(static_cast<int32_t>(4 * a))};
}

// The next four interpolated values.
__attribute__((target("avx2"))) inline __m256d interpolate4(Interpolator4& in) {
    const uint64_t p1 = in.p + in.advance, p2 = p1 + in.advance, p3 = p2 + in.advance;
    int32_t v0, v1, v2, v3;  // each a value and, above it, the next value
    std::memcpy(&v0, in.data + (in.p >> 32), 4);
    std::memcpy(&v1, in.data + (p1 >> 32), 4);
    std::memcpy(&v2, in.data + (p2 >> 32), 4);
    std::memcpy(&v3, in.data + (p3 >> 32), 4);
    in.p = p3 + in.advance;
    const __m128i pair = _mm_setr_epi32(v0, v1, v2, v3);
    const __m128i s0 = _mm_srai_epi32(_mm_slli_epi32(pair, 16), 16);
    const __m128i difference = _mm_sub_epi32(_mm_srai_epi32(pair, 16), s0);
    const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(in.fractions, 1)),
                                    _mm256_set1_pd(static_cast<double>(interpolation_scale)));
    in.fractions = _mm_add_epi32(in.fractions, in.fraction_advance);
    return _mm256_add_pd(_mm256_cvtepi32_pd(s0), _mm256_mul_pd(w, _mm256_cvtepi32_pd(difference)));
}

// Adds four values times their four gains into four sums of a row.
__attribute__((target("avx2"))) inline void add4(float* row, __m256d x, __m256d gains) {
    _mm_storeu_ps(row, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(row)), _mm256_mul_pd(x, gains))));
}

// Rows of stride 1 only.
__attribute__((target("avx2"))) void mix_steady_avx2(const int16_t* data, uint64_t p, uint64_t advance, Frames out,
                                                     int32_t frames, double left, double right) {
    Interpolator4 in = interpolator4(data, p, advance);
    const __m256d gains_left = _mm256_set1_pd(left);
    const __m256d gains_right = _mm256_set1_pd(right);
    for (int32_t j = 0; j < frames; j += 4) {
        const __m256d x = interpolate4(in);
        add4(out.left + j, x, gains_left);
        add4(out.right + j, x, gains_right);
    }
}

// The ramp: every frame uses the levels as they stand, then steps them.
__attribute__((target("avx2"))) void mix_ramp_avx2(const int16_t* data, uint64_t p, uint64_t advance, Frames out,
                                                   int32_t frames, double& level_left, double& level_right,
                                                   double step_left, double step_right) {
    Interpolator4 in = interpolator4(data, p, advance);
    const __m128d step = _mm_setr_pd(step_left, step_right);
    __m128d level = _mm_setr_pd(level_left, level_right);
    for (int32_t j = 0; j < frames; j += 4) {
        const __m128d l1 = _mm_add_pd(level, step);
        const __m128d l2 = _mm_add_pd(l1, step);
        const __m128d l3 = _mm_add_pd(l2, step);
        const __m256d x = interpolate4(in);
        add4(out.left + j, x, _mm256_set_m128d(_mm_unpacklo_pd(l2, l3), _mm_unpacklo_pd(level, l1)));
        add4(out.right + j, x, _mm256_set_m128d(_mm_unpackhi_pd(l2, l3), _mm_unpackhi_pd(level, l1)));
        level = _mm_add_pd(l3, step);
    }
    level_left = _mm_cvtsd_f64(level);
    level_right = _mm_cvtsd_f64(_mm_unpackhi_pd(level, level));
}

bool avx2_available() { return __builtin_cpu_supports("avx2"); }
#else
bool avx2_available() { return false; }
#endif

// Steps 2 to 5: the ramp and the resampling of one stretch. Returns the
// frames mixed; `ramp_cut` tells whether the end of a ramp shortened it.
int32_t mix_stretch(const Mixer& mixer, Voice& v, const int16_t* data, uint64_t p, uint64_t step, bool backward,
                    Frames out, int32_t frames, bool& ramp_cut) {
    [[maybe_unused]] const bool vector_path = mixer.vector_path;
    const int32_t ramp_length = mixer.ramp_length;
    int32_t n = frames;
    int32_t count = 0;
    float step_left = 0.0f;
    float step_right = 0.0f;
    if (v.ramp_count != 0 && v.left_volume == v.ramp_target_left && v.right_volume == v.ramp_target_right) {
        count = v.ramp_count;
        step_left = v.ramp_step_left;
        step_right = v.ramp_step_right;
    } else {
        v.ramp_target_left = v.left_volume;
        v.ramp_target_right = v.right_volume;
        const int32_t d_left = v.left_volume - static_cast<int32_t>(static_cast<uint32_t>(v.ramp_left) >> 8);
        const int32_t d_right = v.right_volume - static_cast<int32_t>(static_cast<uint32_t>(v.ramp_right) >> 8);
        const double per_frame = static_cast<double>(gain_scale) * static_cast<double>(mixer.ramp_length_reciprocal);
        if (d_left != 0) {
            step_left = static_cast<float>(d_left * per_frame);
            count = ramp_length;
        }
        if (d_right != 0) {
            step_right = static_cast<float>(d_right * per_frame);
            count = ramp_length;
        }
        v.ramp_step_left = step_left;
        v.ramp_step_right = step_right;
        v.ramp_count = count;
    }
    if (count > 0 && n > count) n = count;

    const float gain_left = static_cast<float>(v.left_volume) * gain_scale;
    const float gain_right = static_cast<float>(v.right_volume) * gain_scale;
    double level_left = static_cast<float>(v.ramp_left) * level_scale * gain_scale;
    double level_right = static_cast<float>(v.ramp_right) * level_scale * gain_scale;
    const uint64_t advance = backward ? 0 - step : step;

    if (count > 0) {
        int32_t j = 0;
#if VORNQUIX_MIXER_X86
        if (vector_path && out.stride == 1 && n >= 4) {
            j = n & ~3;
            mix_ramp_avx2(data, p, advance, out, j, level_left, level_right, step_left, step_right);
            p += advance * static_cast<uint64_t>(j);
            out = out.after(j);
        }
#endif
        for (; j < n; j++) {
            add_frame(out, interpolate(data, p), level_left, level_right);
            out = out.after(1);
            p += advance;
            level_left += step_left;
            level_right += step_right;
        }
        v.ramp_left = static_cast<int32_t>(std::lrint(level_left * 255.0 * 256.0));
        v.ramp_right = static_cast<int32_t>(std::lrint(level_right * 255.0 * 256.0));
        v.ramp_count = count - n;
        if (v.ramp_count == 0) {
            v.ramp_step_left = 0.0f;
            v.ramp_step_right = 0.0f;
            v.ramp_left = v.left_volume * 256;
            v.ramp_right = v.right_volume * 256;
            ramp_cut = n < frames;
        }
        return n;
    }

    // A voice at zero gain (a ghost that has faded out) adds exact zeros:
    // only its position moves.
    const bool odd = (n & 1) != 0;
    if (gain_left == 0.0f && gain_right == 0.0f && (!odd || (level_left == 0.0 && level_right == 0.0))) return n;
    int32_t j = 0;
#if VORNQUIX_MIXER_X86
    if (vector_path && out.stride == 1 && n >= 4) {
        j = n & ~3;
        mix_steady_avx2(data, p, advance, out, j, gain_left, gain_right);
        p += advance * static_cast<uint64_t>(j);
        out = out.after(j);
    }
#endif
    for (; j + 2 <= n; j += 2) {
        const double x0 = interpolate(data, p);
        const double x1 = interpolate(data, p + advance);
        p += advance + advance;
        add_frame(out, x0, gain_left, gain_right);
        add_frame(out.after(1), x1, gain_left, gain_right);
        out = out.after(2);
    }
    if (odd) add_frame(out, interpolate(data, p), level_left, level_right);
    return n;
}

// The iterated reflections at L0 and E, folded in one step: positions are
// mirrored at half a unit below each boundary, so a doubled odd coordinate
// repeats every four loop spans.
void fold_between_mirrors(const Loop& loop, Wide& p, int32_t& direction) {
    const Wide start = static_cast<Wide>(loop.start) * one;
    const Wide span = static_cast<Wide>(loop.span) * one;
    const Wide period = 4 * span;
    Wide x = (2 * (p - start) + 1) % period;
    if (x < 0) x += period;
    if (x < 2 * span) {
        p = start + (x - 1) / 2;
    } else {
        p = start + (period - x - 1) / 2;
        direction = direction == 1 ? 2 : 1;
    }
}

// Step 6. Returns false when the voice has ended.
inline bool cross_boundary(Voice& v, const Loop& loop, Wide& p, Wide mirror) {
    const bool backward = v.direction != 1;
    const Wide start = static_cast<Wide>(loop.start) * one;
    const Wide end = static_cast<Wide>(loop.end) * one;
    switch (loop.mode) {
    case loop_forward: {
        if (backward) {  // only a damaged voice runs a forward loop backward
            v.direction = 1;
            return true;
        }
        // Once back by the loop length, then on while at or past E. A count
        // that stopped a little short lands just below the loop start; below
        // a loop start of 0 that is just below the first value (taken as the
        // first), where 32-bit arithmetic would wrap to 2^32 - 1 and could
        // land on the very same spot again and again.
        if ((p >> 32) < static_cast<Wide>(loop.span)) {
            p -= static_cast<Wide>(loop.span) * one;
            return true;
        }
        auto position = static_cast<uint32_t>(static_cast<uint64_t>(p >> 32)) - loop.span;
        if (position >= loop.end) position = loop.start + (position - loop.start) % loop.span;
        p = (static_cast<Wide>(position) << 32) | (p & (one - 1));
        return true;
    }
    case loop_pingpong:
        if (!backward) {
            p = 2 * end - p - 1;
            v.direction = 2;
            if (p < start) fold_between_mirrors(loop, p, v.direction);
        } else {
            // Landing exactly on the mirror comes back one unit below it.
            p = 2 * mirror - p - 1;
            v.direction = 1;
            if (p >= end) fold_between_mirrors(loop, p, v.direction);
        }
        return true;
    default:
        v.sample = nullptr;
        v.position = 0;
        v.position_frac = 0;
        return false;
    }
}

void store_position(Voice& v, Wide p) {
    const auto raw = static_cast<uint64_t>(p);
    v.position = Fixed32{raw}.integer();
    v.position_frac = Fixed32{raw}.fraction();
}

}  // namespace

namespace {

void mix_voice_into(const Mixer& mixer, Voice& v, Frames out, int32_t frames) {
    const Loop loop = loop_of(*v.sample);
    if (!loop.data) {  // nothing to play (an empty sample): the voice ends at once
        v.sample = nullptr;
        v.position = 0;
        v.position_frac = 0;
        return;
    }
    const uint64_t step = Fixed32::of(v.speed_int, v.speed_frac).raw;
    Wide p = static_cast<int64_t>(Fixed32::of(v.position, v.position_frac).raw);
    // A voice that stands at zero gain with no ramp to run adds nothing: only
    // its position moves. What the stretches would set, set once.
    const bool silent = v.left_volume == 0 && v.right_volume == 0 && v.ramp_left == 0 && v.ramp_right == 0 &&
                        v.ramp_count == 0;
    if (silent) {
        v.ramp_target_left = 0;
        v.ramp_target_right = 0;
        v.ramp_step_left = 0.0f;
        v.ramp_step_right = 0.0f;
    }
    while (frames > 0) {
        bool backward = v.direction != 1;
        if (backward && (p >> 32) + 1 > static_cast<Wide>(loop.length) + 7) {
            // A damaged voice far past its data goes on from just below the end.
            p = static_cast<Wide>(loop.end) * one - 1;
        }
        if (!backward && p < 0) {
            // One fraction unit (or a little more) below the first value, after
            // a reflection at position 0: the value before the first is the first.
            const int16_t first[2] = {loop.length > 0 ? loop.data[0] : int16_t{0},
                                      loop.length > 0 ? loop.data[0] : int16_t{0}};
            bool ramp_cut = false;
            mix_stretch(mixer, v, first, static_cast<uint64_t>(p & (one - 1)), step, false, out, 1, ramp_cut);
            p += step;
            out = out.after(1);
            frames -= 1;
            continue;
        }
        const Stretch s = plan_stretch(loop, p, step, backward, frames);
        bool ramp_cut = false;
        // Also for no frames: the ramp toward new gains starts here.
        const int32_t mixed =
            silent ? s.frames : mix_stretch(mixer, v, loop.data, static_cast<uint64_t>(p), step, backward, out, s.frames, ramp_cut);
        const Wide travel = static_cast<Wide>(step) * mixed;
        p = backward ? p - travel : p + travel;
        out = out.after(mixed);
        frames -= mixed;
        if (ramp_cut || !s.at_boundary) continue;
        if (!cross_boundary(v, loop, p, s.mirror)) return;
    }
    store_position(v, p);
}

// The sums are added up in two rows, left and right: four frames of one
// side then take one register with no moving of values between its lanes.
// Rows holding the sums of an interleaved buffer. Without the four-frame
// path rows gain nothing, and where no memory is to be had there are none:
// then the buffer itself, two floats a frame, frame by frame (the same
// result; the tests compare both ways).
Frames take_rows(Mixer& mixer, float* buffer, int32_t frames) {
    const Frames interleaved{buffer, buffer + 1, 2};
    if (!mixer.vector_path) return interleaved;
    const size_t needed = 2 * static_cast<size_t>(frames);
    if (mixer.rows.size() < needed) {
        try {
            mixer.rows.resize(needed);
        } catch (const std::bad_alloc&) {
            return interleaved;
        }
    }
    const Frames planar{mixer.rows.data(), mixer.rows.data() + frames, 1};
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    for (; i + 4 <= frames; i += 4) {  // four frames: L R L R, L R L R -> L L L L, R R R R
        const __m128 first = _mm_loadu_ps(buffer + 2 * i);
        const __m128 second = _mm_loadu_ps(buffer + 2 * i + 4);
        _mm_storeu_ps(planar.left + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(planar.right + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; i < frames; i++) {
        planar.left[i] = buffer[2 * i];
        planar.right[i] = buffer[2 * i + 1];
    }
    return planar;
}

void give_rows(const Frames& planar, float* buffer, int32_t frames) {
    if (planar.stride != 1) return;
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    for (; i + 4 <= frames; i += 4) {
        const __m128 left = _mm_loadu_ps(planar.left + i);
        const __m128 right = _mm_loadu_ps(planar.right + i);
        _mm_storeu_ps(buffer + 2 * i, _mm_unpacklo_ps(left, right));
        _mm_storeu_ps(buffer + 2 * i + 4, _mm_unpackhi_ps(left, right));
    }
#endif
    for (; i < frames; i++) {
        buffer[2 * i] = planar.left[i];
        buffer[2 * i + 1] = planar.right[i];
    }
}

}  // namespace

void mix_voice(Mixer& mixer, Voice* voice, float* buffer, int32_t frames) {
    if (!voice || !voice->sample || !buffer) return;
    if (frames <= 0) {
        mix_voice_into(mixer, *voice, Frames{buffer, buffer + 1, 2}, frames);  // no frames, but the voice may end
        return;
    }
    const Frames out = take_rows(mixer, buffer, frames);
    mix_voice_into(mixer, *voice, out, frames);
    give_rows(out, buffer, frames);
}

bool vector_path_available() {
    static const bool available = avx2_available();
    return available;
}

void mix_voices(Mixer& mixer, float* buffer, int32_t frames) {
    if (frames <= 0 || !buffer) return;
    const Frames out = take_rows(mixer, buffer, frames);
    for (int i = 0; i < mixed_voices; i++)
        if (mixer.voices[i].sample) mix_voice_into(mixer, mixer.voices[i], out, frames);
    give_rows(out, buffer, frames);
}

#if VORNQUIX_MIXER_X86
namespace {

// Kept as a loop of stores (not turned into a call of memset): a block is
// short, and the stores are as fast.
__attribute__((target("avx2"), optimize("no-tree-loop-distribute-patterns"))) void clear_avx2(float* buffer,
                                                                                              int32_t count) {
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t i = 0; i < count; i += 8) _mm256_storeu_ps(buffer + i, zero);
}

// Eight at a time: NaN to 0, clamp, round half to even (the processor's
// default rounding), pack with saturation.
__attribute__((target("avx2"))) void clip_avx2(int16_t* destination, const float* source, int32_t count) {
    const __m256 low = _mm256_set1_ps(-32768.0f);
    const __m256 high = _mm256_set1_ps(32767.0f);
    for (int32_t i = 0; i < count; i += 8) {
        __m256 x = _mm256_loadu_ps(source + i);
        x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
        const __m256i whole = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(x, low), high));
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
}

}  // namespace
#endif

void mix_clear(float* buffer, int32_t frames, [[maybe_unused]] bool vector_path) {
    if (frames <= 0 || !buffer) return;
    const int32_t count = 2 * frames;
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    if (vector_path) {
        i = count & ~7;
        clear_avx2(buffer, i);
    }
#endif
    for (; i < count; i++) buffer[i] = 0.0f;
}

void clip_to_pcm16(int16_t* destination, const float* source, int32_t frames, [[maybe_unused]] bool vector_path) {
    if (frames <= 0 || !destination || !source) return;
    const int32_t count = 2 * frames;
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    if (vector_path) {
        i = count & ~7;
        clip_avx2(destination, source, i);
    }
    // Four at a time: NaN to 0, clamp, round half to even (the processor's
    // default rounding), pack.
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    for (; i + 4 <= count; i += 4) {
        __m128 x = _mm_loadu_ps(source + i);
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        x = _mm_min_ps(_mm_max_ps(x, low), high);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(x), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < count; i++) {
        float x = source[i];
        if (x > 32767.0f) x = 32767.0f;
        else if (!(x >= -32768.0f)) x = x < 0.0f ? -32768.0f : 0.0f;  // NaN gives silence
        destination[i] = static_cast<int16_t>(std::lrint(x));
    }
}
