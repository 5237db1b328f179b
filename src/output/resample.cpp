// The mixer's inner loops eight frames at a time, where the processor has
// AVX2 and the sums lie in rows of their own: the same arithmetic as frame
// by frame (no fused multiply-add, each sum rounded into the float buffer),
// so the output is bit for bit the same.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if VORNQUIX_MIXER_X86
namespace {

// Eight frames at a time: their 64-bit positions in two registers. The
// value pairs are read with one gather, or, where the step is below one
// value a frame, with two loads of neighbouring values and a shuffle: eight
// such frames read at most nine values from the lowest one on, and on this
// machine's processors the gather costs many more cycles than the loads.
struct Interpolator8 {
    const int* pairs;  // the data read 32 bits at a time: a value and, above it, the next
    // The positions of frames 0, 1, 4, 5 of a turn and of frames 2, 3, 6, 7:
    // so one shuffle of their upper words puts the eight integer parts in order.
    __m256i first;
    __m256i second;
    __m256i advance;  // eight frames' advance
    __m256i fractions;         // the low words of the eight positions, in order: a sum's
    __m256i fraction_advance;  // low word needs only low words
    __m256i lowest_lane;  // the frame with the lowest index in every lane: 0 forward, 7 backward
    const int16_t* data;
    // Below one value a frame (forward or backward), the turns whose lowest
    // index lies below this read with loads; 0 where none do.
    uint32_t near_end;
    // Whether sixteen frames read at most nine values from the first one's
    // index on (a step of at most 7/15 value): then two forward turns share
    // the loads of the first.
    bool twin_turns;
};

// The near_end of a run: nine values from the lowest index on must lie
// within the values that may be read.
inline uint32_t near_end_of(SampleValues values, uint64_t step) {
    return step < (uint64_t{1} << 32) && values.count >= 9 ? values.count - 8 : 0;
}

// How many of a forward run's first `turns` turns (of eight times
// `advance`) read with loads: those whose first position lies below
// near_end. The positions only grow, so the turns after them all gather.
inline int32_t near_turns(uint32_t near_end, uint64_t p, uint64_t advance, int32_t turns) {
    const uint64_t limit = uint64_t{near_end} << 32;
    if (static_cast<int64_t>(advance) < 0 || p >= limit) return 0;
    if (advance == 0) return turns;
    const uint64_t turn = 8 * advance;  // below 2^36: the step is below one value, `advance` two frames' at most
    const uint64_t below = (limit - p + turn - 1) / turn;
    return below < static_cast<uint64_t>(turns) ? static_cast<int32_t>(below) : turns;
}

// The bits of 2^52 as a double.
constexpr int64_t exponent_52 = 0x4330000000000000;

__attribute__((target("avx2"))) Interpolator8 interpolator8(SampleValues values, uint64_t p, uint64_t advance) {
    const auto a = static_cast<int64_t>(advance);
    const __m256i low =
        _mm256_add_epi64(_mm256_set1_epi64x(static_cast<int64_t>(p)), _mm256_setr_epi64x(0, a, 2 * a, 3 * a));
    const __m256i high = _mm256_add_epi64(low, _mm256_set1_epi64x(4 * a));
    const bool backward = a < 0;
    const uint64_t step = backward ? 0 - advance : advance;
    const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
    const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
    return {reinterpret_cast<const int*>(values.data),
            first,
            second,
            _mm256_set1_epi64x(8 * a),
            _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second),
                                                  _MM_SHUFFLE(2, 0, 2, 0))),
            _mm256_set1_epi32(static_cast<int32_t>(8 * advance)),
            _mm256_set1_epi32(backward ? 7 : 0),
            values.data,
            near_end_of(values, step),
            15 * step <= (uint64_t{7} << 32)};
}

// The integer parts of the eight positions, in order.
__attribute__((target("avx2"))) inline __m256i indices8(const Interpolator8& in) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(in.first), _mm256_castsi256_ps(in.second),
                                                 _MM_SHUFFLE(3, 1, 3, 1)));
}

// The value of each of eight frames (s0) and the next value less it, from
// the value pairs: a value in the low half of each lane, the next above it.
// Each is one multiply-add of the two halves: by 1 and 0, and by -1 and 1.
__attribute__((target("avx2"))) inline void split_pairs(__m256i pair, __m256i& s0, __m256i& difference) {
    s0 = _mm256_madd_epi16(pair, _mm256_set1_epi32(0x00000001));
    difference = _mm256_madd_epi16(pair, _mm256_set1_epi32(0x0001FFFF));
}

// Each frame's value and the next less it, picked from the eight values
// at a base index and the eight at base + 1 by the frame's index less the
// base (`relative`, 0 to 7).
__attribute__((target("avx2"))) inline void pick_values(__m256i here, __m256i next, __m256i relative, __m256i& s0,
                                                        __m256i& difference) {
    s0 = _mm256_permutevar8x32_epi32(here, relative);
    difference = _mm256_sub_epi32(_mm256_permutevar8x32_epi32(next, relative), s0);
}

// The same from the nine values at `base` on, for indices no more than 7
// above it.
__attribute__((target("avx2"))) inline void nearby_values(const int16_t* data, __m256i index, __m256i bases,
                                                          uint32_t base, __m256i& s0, __m256i& difference) {
    const __m256i here = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)));
    const __m256i next = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + 1)));
    pick_values(here, next, _mm256_sub_epi32(index, bases), s0, difference);
}

// The interpolation of the eight values from s0 and the differences; moves
// the positions on by eight frames. The weight of the next value is the
// fraction's upper 31 bits times interpolation_scale: the double of the
// weight bits less 2^52 is exactly twice those bits, and times half the
// scale it gives the same product, rounded the same way.
__attribute__((target("avx2"))) inline void weigh8(Interpolator8& in, __m256i s0, __m256i difference, __m256d& low,
                                                   __m256d& high) {
    in.first = _mm256_add_epi64(in.first, in.advance);
    in.second = _mm256_add_epi64(in.second, in.advance);
    const __m256i weights = _mm256_srli_epi32(in.fractions, 1);
    in.fractions = _mm256_add_epi32(in.fractions, in.fraction_advance);
    const __m256d scale = _mm256_set1_pd(static_cast<double>(interpolation_scale));
    const __m256d w_low = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(weights)), scale);
    const __m256d w_high = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(weights, 1)), scale);
    low = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s0)),
                        _mm256_mul_pd(w_low, _mm256_cvtepi32_pd(_mm256_castsi256_si128(difference))));
    high = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s0, 1)),
                         _mm256_mul_pd(w_high, _mm256_cvtepi32_pd(_mm256_extracti128_si256(difference, 1))));
}

// The next eight interpolated values, frames 0..3 in `low` and 4..7 in
// `high`; the frames are the lanes `mask` holds (all of them but for the
// last one to seven frames of a run). The integer parts index the data as
// signed 32-bit values: every position read lies below the sample's 2^31
// values. The lowest index, as an unsigned number, is one above any
// near_end where a position stands below 0. The gather reads nothing for a
// lane the mask leaves clear; the loads read the nine values from the
// lowest lane's index on, which lie within the values that may be read
// whether or not that lane is a frame. A lane that is not is never added.
__attribute__((target("avx2"))) inline void interpolate8(Interpolator8& in, __m256i mask, __m256d& low,
                                                         __m256d& high) {
    const __m256i index = indices8(in);
    __m256i s0, difference;
    const __m256i bases = _mm256_permutevar8x32_epi32(index, in.lowest_lane);
    const auto base = static_cast<uint32_t>(_mm256_cvtsi256_si32(bases));
    if (base < in.near_end) {
        nearby_values(in.data, index, bases, base, s0, difference);
    } else {
        split_pairs(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), in.pairs, index, mask, 2), s0, difference);
    }
    weigh8(in, s0, difference, low, high);
}

// The same for a whole turn known to gather.
__attribute__((target("avx2"))) inline void interpolate8_far(Interpolator8& in, __m256d& low, __m256d& high) {
    __m256i s0, difference;
    split_pairs(_mm256_i32gather_epi32(in.pairs, indices8(in), 2), s0, difference);
    weigh8(in, s0, difference, low, high);
}

// The same for a whole forward turn known to read with loads: frame 0 has
// the lowest index.
__attribute__((target("avx2"))) inline void interpolate8_near(Interpolator8& in, __m256d& low, __m256d& high) {
    const __m256i index = indices8(in);
    __m256i s0, difference;
    nearby_values(in.data, index, _mm256_broadcastd_epi32(_mm256_castsi256_si128(index)),
                  static_cast<uint32_t>(_mm256_cvtsi256_si32(index)), s0, difference);
    weigh8(in, s0, difference, low, high);
}

// Two whole forward turns known to read with loads where sixteen frames
// read at most nine values: the first turn's loads serve both.
__attribute__((target("avx2"))) inline void interpolate16_near(Interpolator8& in, __m256d& low, __m256d& high,
                                                              __m256d& later_low, __m256d& later_high) {
    const __m256i index = indices8(in);
    const __m256i bases = _mm256_broadcastd_epi32(_mm256_castsi256_si128(index));
    const int16_t* values = in.data + static_cast<uint32_t>(_mm256_cvtsi256_si32(index));
    const __m256i here = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
    const __m256i next = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 1)));
    __m256i s0, difference;
    pick_values(here, next, _mm256_sub_epi32(index, bases), s0, difference);
    weigh8(in, s0, difference, low, high);
    pick_values(here, next, _mm256_sub_epi32(indices8(in), bases), s0, difference);
    weigh8(in, s0, difference, later_low, later_high);
}

// Adds four values times their four gains into four sums of a row.
__attribute__((target("avx2"))) inline void add4(float* row, __m256d x, __m256d gains) {
    _mm_storeu_ps(row, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(row)), _mm256_mul_pd(x, gains))));
}

// Eight frames' values, 0..3 in `low` and 4..7 in `high`, times the gains
// into the sums of two rows.
__attribute__((target("avx2"))) inline void add8(float* left, float* right, __m256d low, __m256d high,
                                                 __m256d gains_left, __m256d gains_right) {
    add4(left, low, gains_left);
    add4(right, low, gains_right);
    add4(left + 4, high, gains_left);
    add4(right + 4, high, gains_right);
}

// The right row's sums as a distance in bytes from the left row's, so a
// loop over the rows steps one pointer.
inline uintptr_t distance_of(const float* left, const float* right) {
    return reinterpret_cast<uintptr_t>(right) - reinterpret_cast<uintptr_t>(left);
}
inline float* at_distance(float* left, uintptr_t distance) {
    return reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(left) + distance);
}

// The same for the sums where `mask` has its lanes set, touching no other.
__attribute__((target("avx2"))) inline void add4_masked(float* row, __m256d x, __m256d gains, __m128i mask) {
    const __m128 sums = _mm_maskload_ps(row, mask);
    _mm_maskstore_ps(row, mask, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(sums), _mm256_mul_pd(x, gains))));
}

// The last one to seven frames of a run go as one masked turn: lanes below
// the count are frames.
alignas(32) constexpr int32_t frame_lanes[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},     {-1, 0, 0, 0, 0, 0, 0, 0},     {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},  {-1, -1, -1, -1, 0, 0, 0, 0},  {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, 0},
};
// The lane of the odd last frame of a steady run, which takes the levels.
alignas(32) constexpr int64_t odd_lane[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, -1, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, -1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, -1, 0},
};

__attribute__((target("avx2"))) inline __m256i lanes_of(int32_t count) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(frame_lanes[count]));
}

}  // namespace

__attribute__((target("avx2"))) void steady_avx2(SampleValues values, uint64_t p, uint64_t advance, float* left,
                                                 float* right, int32_t frames, double gain_left, double gain_right,
                                                 double level_left, double level_right) {
    Interpolator8 in = interpolator8(values, p, advance);
    const __m256d gains_left = _mm256_set1_pd(gain_left);
    const __m256d gains_right = _mm256_set1_pd(gain_right);
    const int32_t whole = frames & ~7;
    const uintptr_t apart = distance_of(left, right);
    float* row = left;  // the left row's sums of the turn; the right row's lie `apart` on
    if (static_cast<int64_t>(advance) >= 0) {
        // The turns that read with loads come first; the positions only grow.
        // Two at a time where they may share loads: a pair whose first turn
        // reads with loads reads them for both.
        const int32_t near = near_turns(in.near_end, p, advance, whole / 8);
        if (in.twin_turns) {
            const int32_t twins = std::min((near + 1) / 2, whole / 16);
            for (const float* end = left + 16 * twins; row != end; row += 16) {
                __m256d x0, x1, x2, x3;
                interpolate16_near(in, x0, x1, x2, x3);
                add8(row, at_distance(row, apart), x0, x1, gains_left, gains_right);
                add8(row + 8, at_distance(row + 8, apart), x2, x3, gains_left, gains_right);
            }
        }
        const int32_t done = std::max(8 * near, static_cast<int32_t>(row - left));
        for (const float* end = left + done; row != end; row += 8) {
            __m256d x0, x1;
            interpolate8_near(in, x0, x1);
            add8(row, at_distance(row, apart), x0, x1, gains_left, gains_right);
        }
        for (const float* end = left + whole; row != end; row += 8) {
            __m256d x0, x1;
            interpolate8_far(in, x0, x1);
            add8(row, at_distance(row, apart), x0, x1, gains_left, gains_right);
        }
    } else {
        const __m256i all_lanes = _mm256_set1_epi32(-1);
        for (const float* end = left + whole; row != end; row += 8) {
            __m256d x0, x1;
            interpolate8(in, all_lanes, x0, x1);
            add8(row, at_distance(row, apart), x0, x1, gains_left, gains_right);
        }
    }
    const int32_t rest = frames & 7;
    if (rest == 0) return;
    left += whole;
    right += whole;
    // The odd last frame takes the levels in its lane.
    const __m256i mask = lanes_of(rest);
    const __m256d odd_low = _mm256_load_pd(reinterpret_cast<const double*>(odd_lane[rest]));
    const __m256d odd_high = _mm256_load_pd(reinterpret_cast<const double*>(odd_lane[rest] + 4));
    const __m256d levels_left = _mm256_set1_pd(level_left);
    const __m256d levels_right = _mm256_set1_pd(level_right);
    __m256d x0, x1;
    interpolate8(in, mask, x0, x1);
    const __m128i mask_low = _mm256_castsi256_si128(mask);
    add4_masked(left, x0, _mm256_blendv_pd(gains_left, levels_left, odd_low), mask_low);
    add4_masked(right, x0, _mm256_blendv_pd(gains_right, levels_right, odd_low), mask_low);
    if (rest <= 4) return;
    const __m128i mask_high = _mm256_extracti128_si256(mask, 1);
    add4_masked(left + 4, x1, _mm256_blendv_pd(gains_left, levels_left, odd_high), mask_high);
    add4_masked(right + 4, x1, _mm256_blendv_pd(gains_right, levels_right, odd_high), mask_high);
}

namespace {

// One turn of a ramp run, `count` (1 to 8) frames from the rows' `left` and
// `right` on, with each frame's levels.
__attribute__((target("avx2"))) inline void ramp_turn(Interpolator8& in, float* left, float* right, int32_t count,
                                                      __m256d left_low, __m256d right_low, __m256d left_high,
                                                      __m256d right_high) {
    __m256d x0, x1;
    if (count >= 8) {
        interpolate8(in, _mm256_set1_epi32(-1), x0, x1);
        add4(left, x0, left_low);
        add4(right, x0, right_low);
        add4(left + 4, x1, left_high);
        add4(right + 4, x1, right_high);
        return;
    }
    const __m256i mask = lanes_of(count);
    interpolate8(in, mask, x0, x1);
    add4_masked(left, x0, left_low, _mm256_castsi256_si128(mask));
    add4_masked(right, x0, right_low, _mm256_castsi256_si128(mask));
    if (count > 4) {
        add4_masked(left + 4, x1, left_high, _mm256_extracti128_si256(mask, 1));
        add4_masked(right + 4, x1, right_high, _mm256_extracti128_si256(mask, 1));
    }
}

// Whether a ramp's levels, each the one before plus the step, are all
// exact: the step is a single-precision value of 2^-28 or more (or 0), so a
// multiple of 2^-51, and the level a multiple of 2^-51 too (an applied
// level, single-precision, plus some steps, where a ramp goes on after a
// cut); below 2 in magnitude every level + k x step then has at most 53
// significant bits. So each addition of the chain is exact, and so is
// level + k x step made at once: frame k's level comes from k, with no
// chain of additions from frame to frame holding the loop up.
inline bool levels_exact(double level, double step, int32_t frames) {
    const bool step_coarse =
        step == 0.0 || (static_cast<double>(static_cast<float>(step)) == step && std::fabs(step) >= 0x1p-28);
    if (!step_coarse || !(std::fabs(level) + static_cast<double>(frames) * std::fabs(step) < 2.0)) return false;
    const double units = level * 0x1p51;  // below 2^52 in magnitude: a whole number where on the grid
    return units == static_cast<double>(static_cast<int64_t>(units));
}

}  // namespace

__attribute__((target("avx2"))) void ramp_avx2(SampleValues values, uint64_t p, uint64_t advance, float* left,
                                               float* right, int32_t frames, double& level_left, double& level_right,
                                               double step_left, double step_right) {
    Interpolator8 in = interpolator8(values, p, advance);
    if (levels_exact(level_left, step_left, frames) && levels_exact(level_right, step_right, frames)) {
        const __m256d start_left = _mm256_set1_pd(level_left);
        const __m256d start_right = _mm256_set1_pd(level_right);
        const __m256d steps_left = _mm256_set1_pd(step_left);
        const __m256d steps_right = _mm256_set1_pd(step_right);
        const __m256d k_low = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);  // the frames' numbers in the run
        const __m256d k_high = _mm256_setr_pd(4.0, 5.0, 6.0, 7.0);
        __m256d left_low = _mm256_add_pd(start_left, _mm256_mul_pd(k_low, steps_left));
        __m256d right_low = _mm256_add_pd(start_right, _mm256_mul_pd(k_low, steps_right));
        __m256d left_high = _mm256_add_pd(start_left, _mm256_mul_pd(k_high, steps_left));
        __m256d right_high = _mm256_add_pd(start_right, _mm256_mul_pd(k_high, steps_right));
        // Eight frames on, a level is eight steps more: exact too.
        const __m256d eight_left = _mm256_set1_pd(8.0 * step_left);
        const __m256d eight_right = _mm256_set1_pd(8.0 * step_right);
        const auto add_turn = [&](int32_t j, __m256d x0, __m256d x1) __attribute__((target("avx2"))) {
            add4(left + j, x0, left_low);
            add4(right + j, x0, right_low);
            add4(left + j + 4, x1, left_high);
            add4(right + j + 4, x1, right_high);
            left_low = _mm256_add_pd(left_low, eight_left);
            right_low = _mm256_add_pd(right_low, eight_right);
            left_high = _mm256_add_pd(left_high, eight_left);
            right_high = _mm256_add_pd(right_high, eight_right);
        };
        const int32_t whole = frames & ~7;
        int32_t j = 0;
        __m256d x0, x1;
        if (static_cast<int64_t>(advance) >= 0) {
            // As in the steady run: the turns that read with loads first.
            const int32_t near = 8 * near_turns(in.near_end, p, advance, whole / 8);
            for (; j < near; j += 8) {
                interpolate8_near(in, x0, x1);
                add_turn(j, x0, x1);
            }
            for (; j < whole; j += 8) {
                interpolate8_far(in, x0, x1);
                add_turn(j, x0, x1);
            }
        } else {
            const __m256i all_lanes = _mm256_set1_epi32(-1);
            for (; j < whole; j += 8) {
                interpolate8(in, all_lanes, x0, x1);
                add_turn(j, x0, x1);
            }
        }
        if (j < frames) ramp_turn(in, left + j, right + j, frames - j, left_low, right_low, left_high, right_high);
        level_left += static_cast<double>(frames) * step_left;
        level_right += static_cast<double>(frames) * step_right;
        return;
    }
    const __m128d step = _mm_setr_pd(step_left, step_right);
    __m128d level = _mm_setr_pd(level_left, level_right);  // left and right, each frame's as it stands
    for (int32_t j = 0; j < frames; j += 8) {
        // The levels of eight frames, each the one before plus a step.
        const __m128d l0 = level;
        const __m128d l1 = _mm_add_pd(l0, step);
        const __m128d l2 = _mm_add_pd(l1, step);
        const __m128d l3 = _mm_add_pd(l2, step);
        const __m128d l4 = _mm_add_pd(l3, step);
        const __m128d l5 = _mm_add_pd(l4, step);
        const __m128d l6 = _mm_add_pd(l5, step);
        const __m128d l7 = _mm_add_pd(l6, step);
        const int32_t count = frames - j;
        ramp_turn(in, left + j, right + j, count, _mm256_set_m128d(_mm_unpacklo_pd(l2, l3), _mm_unpacklo_pd(l0, l1)),
                  _mm256_set_m128d(_mm_unpackhi_pd(l2, l3), _mm_unpackhi_pd(l0, l1)),
                  _mm256_set_m128d(_mm_unpacklo_pd(l6, l7), _mm_unpacklo_pd(l4, l5)),
                  _mm256_set_m128d(_mm_unpackhi_pd(l6, l7), _mm_unpackhi_pd(l4, l5)));
        if (count >= 8) {
            level = _mm_add_pd(l7, step);
        } else {
            for (int32_t k = 0; k < count; k++) level = _mm_add_pd(level, step);
        }
    }
    level_left = _mm_cvtsd_f64(level);
    level_right = _mm_cvtsd_f64(_mm_unpackhi_pd(level, level));
}

// ---------------------------------------------------------------------------
// The steady run with 512-bit registers: the eight frames' positions in one
// register and their values, gains and sums as eight doubles, so each step
// of the arithmetic is one instruction where the 256-bit path takes two.

#define VORNQUIX_WIDE __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
// GCC 12 takes the undefined register that its 512-bit intrinsics start
// from for an uninitialised variable.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such group, and no such complaint
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

struct Interpolator8Wide {
    const int* pairs;  // as in Interpolator8
    __m512i positions;
    __m512i advance;       // eight frames'
    __m256i lowest_lane;   // as in Interpolator8
    const int16_t* data;
    uint32_t near_end;
    // Below one value a frame, two turns together whose lowest index lies
    // below this read the seventeen values from it on with loads; 0 where
    // none do.
    uint32_t pair_end;
};

VORNQUIX_WIDE Interpolator8Wide interpolator8_wide(SampleValues values, uint64_t p, uint64_t advance) {
    const auto a = static_cast<int64_t>(advance);
    const bool backward = a < 0;
    const uint64_t step = backward ? 0 - advance : advance;
    return {reinterpret_cast<const int*>(values.data),
            _mm512_add_epi64(_mm512_set1_epi64(static_cast<int64_t>(p)),
                             _mm512_setr_epi64(0, a, 2 * a, 3 * a, 4 * a, 5 * a, 6 * a, 7 * a)),
            _mm512_set1_epi64(8 * a),
            _mm256_set1_epi32(backward ? 7 : 0),
            values.data,
            near_end_of(values, step),
            step < (uint64_t{1} << 32) && values.count >= 17 ? values.count - 16 : 0};
}

// The weight of the next value, the fraction's upper 31 bits times
// interpolation_scale, without a conversion: 2^52 with the fraction less
// its lowest bit in the low bits is a double, less 2^52 that fraction,
// exactly twice the upper 31 bits; times half the scale, the same product,
// rounded the same way.
VORNQUIX_WIDE inline __m512d weights8_wide(__m512i positions) {
    const __m512i even_fraction = _mm512_set1_epi64(0xFFFFFFFE);
    const __m512i exponent = _mm512_set1_epi64(exponent_52);
    // (positions & even_fraction) | exponent
    const __m512i bits = _mm512_ternarylogic_epi64(positions, even_fraction, exponent, 0xEA);
    const __m512d twice = _mm512_sub_pd(_mm512_castsi512_pd(bits), _mm512_castsi512_pd(exponent));
    return _mm512_mul_pd(twice, _mm512_set1_pd(0.5 * static_cast<double>(interpolation_scale)));
}

// Each frame's value and the next less it, from the nine values at `base`
// on: picked by the frame's index less `base` (`bases` in every lane).
VORNQUIX_WIDE inline void nearby_values_wide(const int16_t* data, __m256i index, __m256i bases, uint32_t base,
                                             __m256i& s0, __m256i& difference) {
    const __m256i relative = _mm256_sub_epi32(index, bases);
    const __m256i here = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)));
    const __m256i next = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + 1)));
    s0 = _mm256_permutexvar_epi32(relative, here);
    difference = _mm256_sub_epi32(_mm256_permutexvar_epi32(relative, next), s0);
}

VORNQUIX_WIDE inline __m512d weigh8_wide(Interpolator8Wide& in, __m256i s0, __m256i difference) {
    const __m512d w = weights8_wide(in.positions);
    in.positions = _mm512_add_epi64(in.positions, in.advance);
    return _mm512_add_pd(_mm512_cvtepi32_pd(s0), _mm512_mul_pd(w, _mm512_cvtepi32_pd(difference)));
}

VORNQUIX_WIDE inline __m256i indices8_wide(const Interpolator8Wide& in) {
    const __m512i upper_words = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15);
    return _mm512_castsi512_si256(_mm512_permutexvar_epi32(upper_words, in.positions));
}

// The eight interpolated values of the next turn; where `mask` leaves a
// frame out (all eight: the whole turn), its value is never added, and the
// gather reads nothing for it.
VORNQUIX_WIDE inline __m512d interpolate8_wide(Interpolator8Wide& in, __mmask8 mask) {
    const __m256i index = indices8_wide(in);
    __m256i s0, difference;
    const __m256i bases = _mm256_permutexvar_epi32(in.lowest_lane, index);
    const auto base = static_cast<uint32_t>(_mm256_cvtsi256_si32(bases));
    if (base < in.near_end) {
        nearby_values_wide(in.data, index, bases, base, s0, difference);
    } else {
        const __m256i pair = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), mask, index, in.pairs, 2);
        s0 = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
        difference = _mm256_sub_epi32(_mm256_srai_epi32(pair, 16), s0);
    }
    return weigh8_wide(in, s0, difference);
}

// The same for a whole forward turn known to read with loads.
VORNQUIX_WIDE inline __m512d interpolate8_wide_near(Interpolator8Wide& in) {
    const __m256i index = indices8_wide(in);
    __m256i s0, difference;
    nearby_values_wide(in.data, index, _mm256_broadcastd_epi32(_mm256_castsi256_si128(index)),
                       static_cast<uint32_t>(_mm256_cvtsi256_si32(index)), s0, difference);
    return weigh8_wide(in, s0, difference);
}

// Two forward turns known to read with loads, sixteen frames from the
// lowest index on: the seventeen values they read are loaded and picked
// once, the integer parts of both turns' positions taken by one permute.
VORNQUIX_WIDE inline void interpolate16_wide_near(Interpolator8Wide& in, __m512d& first, __m512d& second) {
    const __m512i positions = in.positions;
    const __m512i later = _mm512_add_epi64(positions, in.advance);
    const __m512i upper_words = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512i index = _mm512_permutex2var_epi32(positions, upper_words, later);
    const auto base = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(index)));
    const __m512i relative = _mm512_sub_epi32(index, _mm512_broadcastd_epi32(_mm512_castsi512_si128(index)));
    const int16_t* data = in.data + base;
    const __m512i here = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)));
    const __m512i next = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1)));
    const __m512i s0 = _mm512_permutexvar_epi32(relative, here);
    const __m512i difference = _mm512_sub_epi32(_mm512_permutexvar_epi32(relative, next), s0);
    const __m512d w_first = weights8_wide(positions);
    const __m512d w_second = weights8_wide(later);
    in.positions = _mm512_add_epi64(later, in.advance);
    first = _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(s0)),
                          _mm512_mul_pd(w_first, _mm512_cvtepi32_pd(_mm512_castsi512_si256(difference))));
    second = _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(s0, 1)),
                           _mm512_mul_pd(w_second, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(difference, 1))));
}

// Adds eight values times their gains into eight sums of a row.
VORNQUIX_WIDE inline void add8_wide(float* row, __m512d x, __m512d gains) {
    _mm256_storeu_ps(row, _mm512_cvtpd_ps(_mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(row)), _mm512_mul_pd(x, gains))));
}

VORNQUIX_WIDE inline void add8_wide_masked(float* row, __m512d x, __m512d gains, __mmask8 mask) {
    const __m512d sums = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(mask, row));
    _mm256_mask_storeu_ps(row, mask, _mm512_cvtpd_ps(_mm512_add_pd(sums, _mm512_mul_pd(x, gains))));
}

}  // namespace

VORNQUIX_WIDE void steady_avx512(SampleValues values, uint64_t p, uint64_t advance, float* left, float* right,
                                 int32_t frames, double gain_left, double gain_right, double level_left,
                                 double level_right) {
    Interpolator8Wide in = interpolator8_wide(values, p, advance);
    const __m512d gains_left = _mm512_set1_pd(gain_left);
    const __m512d gains_right = _mm512_set1_pd(gain_right);
    const int32_t whole = frames & ~7;
    // Sixteen frames at a time first, then eight, while the values are
    // read with loads; then the gathers.
    const int32_t pairs = 16 * near_turns(in.pair_end, p, 2 * advance, whole / 16);
    int32_t j = 0;
    for (; j < pairs; j += 16) {
        __m512d x0, x1;
        interpolate16_wide_near(in, x0, x1);
        add8_wide(left + j, x0, gains_left);
        add8_wide(right + j, x0, gains_right);
        add8_wide(left + j + 8, x1, gains_left);
        add8_wide(right + j + 8, x1, gains_right);
    }
    const uint64_t p_near = p + static_cast<uint64_t>(j) * advance;
    const int32_t near = j + 8 * near_turns(in.near_end, p_near, advance, (whole - j) / 8);
    for (; j < near; j += 8) {
        const __m512d x = interpolate8_wide_near(in);
        add8_wide(left + j, x, gains_left);
        add8_wide(right + j, x, gains_right);
    }
    for (; j < whole; j += 8) {
        const __m512d x = interpolate8_wide(in, 0xFF);
        add8_wide(left + j, x, gains_left);
        add8_wide(right + j, x, gains_right);
    }
    const int32_t rest = frames & 7;
    if (rest == 0) return;
    // The odd last frame takes the levels in its lane.
    const auto mask = static_cast<__mmask8>((1u << rest) - 1);
    const auto odd = static_cast<__mmask8>((rest & 1) != 0 ? 1u << (rest - 1) : 0u);
    const __m512d x = interpolate8_wide(in, mask);
    add8_wide_masked(left + whole, x, _mm512_mask_blend_pd(odd, gains_left, _mm512_set1_pd(level_left)), mask);
    add8_wide_masked(right + whole, x, _mm512_mask_blend_pd(odd, gains_right, _mm512_set1_pd(level_right)), mask);
}

// The ramp run with 512-bit registers, where its levels come from the
// frames' numbers (levels_exact); else the 256-bit one, which chains them.
VORNQUIX_WIDE void ramp_avx512(SampleValues values, uint64_t p, uint64_t advance, float* left, float* right,
                               int32_t frames, double& level_left, double& level_right, double step_left,
                               double step_right) {
    if (!levels_exact(level_left, step_left, frames) || !levels_exact(level_right, step_right, frames)) {
        ramp_avx2(values, p, advance, left, right, frames, level_left, level_right, step_left, step_right);
        return;
    }
    Interpolator8Wide in = interpolator8_wide(values, p, advance);
    const __m512d start_left = _mm512_set1_pd(level_left);
    const __m512d start_right = _mm512_set1_pd(level_right);
    const __m512d steps_left = _mm512_set1_pd(step_left);
    const __m512d steps_right = _mm512_set1_pd(step_right);
    __m512d k = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);  // the frames' numbers in the run
    const int32_t whole = frames & ~7;
    int32_t j = 0;
    for (; j < whole; j += 8) {
        const __m512d x = interpolate8_wide(in, 0xFF);
        add8_wide(left + j, x, _mm512_add_pd(start_left, _mm512_mul_pd(k, steps_left)));
        add8_wide(right + j, x, _mm512_add_pd(start_right, _mm512_mul_pd(k, steps_right)));
        k = _mm512_add_pd(k, _mm512_set1_pd(8.0));
    }
    if (j < frames) {
        const auto mask = static_cast<__mmask8>((1u << (frames - j)) - 1);
        const __m512d x = interpolate8_wide(in, mask);
        add8_wide_masked(left + j, x, _mm512_add_pd(start_left, _mm512_mul_pd(k, steps_left)), mask);
        add8_wide_masked(right + j, x, _mm512_add_pd(start_right, _mm512_mul_pd(k, steps_right)), mask);
    }
    level_left += static_cast<double>(frames) * step_left;
    level_right += static_cast<double>(frames) * step_right;
}

#pragma GCC diagnostic pop
#undef VORNQUIX_WIDE

namespace {
bool avx2_available() { return __builtin_cpu_supports("avx2"); }
}  // namespace
#else
namespace {
bool avx2_available() { return false; }
}  // namespace
#endif

namespace {

// The widest path VORNQUIX_SIMD lets the mixer take, for measuring one path
// against another on the same processor (every path makes the same sound):
// "avx512" (the default), "avx2" or "scalar". Read once, when the first
// mixer starts; a path the processor lacks is never taken.
enum class SimdLimit { scalar, avx2, avx512 };

SimdLimit simd_limit() {
    static const SimdLimit limit = [] {
        const char* value = std::getenv("VORNQUIX_SIMD");
        if (value == nullptr || value[0] == '\0' || std::strcmp(value, "avx512") == 0) return SimdLimit::avx512;
        if (std::strcmp(value, "avx2") == 0) return SimdLimit::avx2;
        if (std::strcmp(value, "scalar") == 0) return SimdLimit::scalar;
        std::fprintf(stderr, "vornquix: VORNQUIX_SIMD=%s is none of avx512, avx2 and scalar; ignored\n", value);
        return SimdLimit::avx512;
    }();
    return limit;
}

}  // namespace

bool vector_path_available() {
    static const bool available = avx2_available() && simd_limit() >= SimdLimit::avx2;
    return available;
}

bool wide_path_available() {
#if VORNQUIX_MIXER_X86
    static const bool available = vector_path_available() && simd_limit() >= SimdLimit::avx512 &&
                                  __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return available;
#else
    return false;
#endif
}
