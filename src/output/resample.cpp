// The mixer's inner loops four frames at a time, where the processor has
// AVX2 and the sums lie in rows of their own: the same arithmetic as frame
// by frame (no fused multiply-add, each sum rounded into the float buffer),
// so the output is bit for bit the same.
#include "resample.h"

#if VORNQUIX_MIXER_X86
namespace {

// Four frames at a time: four positions in one register, and the value
// pairs read with one gather.
struct Interpolator4 {
    const int16_t* data;
    __m256i positions;         // four 64-bit positions, a frame apart
    __m256i position_advance;  // four frames' advance
    __m128i fractions;         // their low words: a sum's low word needs only low words
    __m128i fraction_advance;
};

__attribute__((target("avx2"))) Interpolator4 interpolator4(const int16_t* data, uint64_t p, uint64_t advance) {
    const __m256i positions = _mm256_add_epi64(
        _mm256_set1_epi64x(static_cast<int64_t>(p)),
        _mm256_setr_epi64x(0, static_cast<int64_t>(advance), static_cast<int64_t>(2 * advance),
                           static_cast<int64_t>(3 * advance)));
    // The low words of the four positions.
    const __m128i fractions =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(positions, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    return {data, positions, _mm256_set1_epi64x(static_cast<int64_t>(4 * advance)), fractions,
            _mm_set1_epi32(static_cast<int32_t>(4 * advance))};
}

// The next four interpolated values.
__attribute__((target("avx2"))) inline __m256d interpolate4(Interpolator4& in) {
    // Each lane a value and, above it, the next value: the 32 bits at the
    // value's index (below 2^32, so a signed 64-bit index holds it), as the
    // frame-by-frame path reads them.
    const __m256i index = _mm256_srli_epi64(in.positions, 32);
    const __m128i pair = _mm256_i64gather_epi32(reinterpret_cast<const int*>(in.data), index, 2);
    in.positions = _mm256_add_epi64(in.positions, in.position_advance);
    const __m128i s0 = _mm_srai_epi32(_mm_slli_epi32(pair, 16), 16);
    const __m128i difference = _mm_sub_epi32(_mm_srai_epi32(pair, 16), s0);
    const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(in.fractions, 1)),
                                    _mm256_set1_pd(static_cast<double>(interpolation_scale)));
    in.fractions = _mm_add_epi32(in.fractions, in.fraction_advance);
    return _mm256_add_pd(_mm256_cvtepi32_pd(s0), _mm256_mul_pd(w, _mm256_cvtepi32_pd(difference)));
}

// The next four values where `mask` has its lanes set; the other lanes read
// nothing.
__attribute__((target("avx2"))) inline __m256d interpolate4_masked(Interpolator4& in, __m128i mask) {
    const __m256i index = _mm256_srli_epi64(in.positions, 32);
    const __m128i pair = _mm256_mask_i64gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(in.data),
                                                     index, mask, 2);
    const __m128i s0 = _mm_srai_epi32(_mm_slli_epi32(pair, 16), 16);
    const __m128i difference = _mm_sub_epi32(_mm_srai_epi32(pair, 16), s0);
    const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(in.fractions, 1)),
                                    _mm256_set1_pd(static_cast<double>(interpolation_scale)));
    return _mm256_add_pd(_mm256_cvtepi32_pd(s0), _mm256_mul_pd(w, _mm256_cvtepi32_pd(difference)));
}

// Adds four values times their four gains into four sums of a row.
__attribute__((target("avx2"))) inline void add4(float* row, __m256d x, __m256d gains) {
    _mm_storeu_ps(row, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(row)), _mm256_mul_pd(x, gains))));
}

// The same for the sums where `mask` has its lanes set, touching no other.
__attribute__((target("avx2"))) inline void add4_masked(float* row, __m256d x, __m256d gains, __m128i mask) {
    const __m128 sums = _mm_maskload_ps(row, mask);
    _mm_maskstore_ps(row, mask, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(sums), _mm256_mul_pd(x, gains))));
}

}  // namespace

// Eight frames a turn; the last one to three frames as one masked group,
// which reads and writes nothing past them, the odd last frame taking the
// levels in its lane.
__attribute__((target("avx2"))) void steady_avx2(const int16_t* data, uint64_t p, uint64_t advance, float* left,
                                                 float* right, int32_t frames, double gain_left, double gain_right,
                                                 double level_left, double level_right) {
    Interpolator4 in = interpolator4(data, p, advance);
    const __m256d gains_left = _mm256_set1_pd(gain_left);
    const __m256d gains_right = _mm256_set1_pd(gain_right);
    for (int32_t n = frames >> 3; n > 0; n--) {
        const __m256d x0 = interpolate4(in);
        const __m256d x1 = interpolate4(in);
        add4(left, x0, gains_left);
        add4(right, x0, gains_right);
        add4(left + 4, x1, gains_left);
        add4(right + 4, x1, gains_right);
        left += 8;
        right += 8;
    }
    if ((frames & 4) != 0) {
        const __m256d x = interpolate4(in);
        add4(left, x, gains_left);
        add4(right, x, gains_right);
        left += 4;
        right += 4;
    }
    const int32_t rest = frames & 3;
    if (rest == 0) return;
    // Lanes below `rest` are frames; the frame in lane 2 or 0 is the odd last one.
    alignas(16) static constexpr int32_t lanes[4][4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};
    alignas(32) static constexpr int64_t odd_lane[4][4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -1, 0}};
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[rest]));
    const __m256d odd = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(odd_lane[rest])));
    const __m256d x = interpolate4_masked(in, mask);
    add4_masked(left, x, _mm256_blendv_pd(gains_left, _mm256_set1_pd(level_left), odd), mask);
    add4_masked(right, x, _mm256_blendv_pd(gains_right, _mm256_set1_pd(level_right), odd), mask);
}

__attribute__((target("avx2"))) void ramp_avx2(const int16_t* data, uint64_t p, uint64_t advance, float* left,
                                               float* right, int32_t frames, double& level_left, double& level_right,
                                               double step_left, double step_right) {
    Interpolator4 in = interpolator4(data, p, advance);
    const __m128d step = _mm_setr_pd(step_left, step_right);
    __m128d level = _mm_setr_pd(level_left, level_right);
    for (int32_t j = 0; j < frames; j += 4) {
        const __m128d l1 = _mm_add_pd(level, step);
        const __m128d l2 = _mm_add_pd(l1, step);
        const __m128d l3 = _mm_add_pd(l2, step);
        const __m256d x = interpolate4(in);
        add4(left + j, x, _mm256_set_m128d(_mm_unpacklo_pd(l2, l3), _mm_unpacklo_pd(level, l1)));
        add4(right + j, x, _mm256_set_m128d(_mm_unpackhi_pd(l2, l3), _mm_unpackhi_pd(level, l1)));
        level = _mm_add_pd(l3, step);
    }
    level_left = _mm_cvtsd_f64(level);
    level_right = _mm_cvtsd_f64(_mm_unpackhi_pd(level, level));
}

namespace {
bool avx2_available() { return __builtin_cpu_supports("avx2"); }
}  // namespace
#else
namespace {
bool avx2_available() { return false; }
}  // namespace
#endif

bool vector_path_available() {
    static const bool available = avx2_available();
    return available;
}

