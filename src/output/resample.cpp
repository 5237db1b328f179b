// The mixer's inner loops. Frame by frame in double precision, or four
// frames at a time where the processor has AVX2 and the sums lie in rows of
// their own: the same arithmetic either way (no fused multiply-add, each sum
// rounded into the float buffer), so the output is bit for bit the same.
#include "resample.h"

#include <bit>

namespace {

// Slightly below 2^-31, so the interpolation weight stays below 0.99990.
constexpr float interpolation_scale = std::bit_cast<float>(0x2FFFF910u);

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

#if VORNQUIX_MIXER_X86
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
    const auto a = static_cast<uint32_t>(advance);
    const auto f = static_cast<uint32_t>(p);
    return {data,
            _mm256_setr_epi64x(static_cast<int64_t>(p), static_cast<int64_t>(p + advance),
                               static_cast<int64_t>(p + 2 * advance), static_cast<int64_t>(p + 3 * advance)),
            _mm256_set1_epi64x(static_cast<int64_t>(4 * advance)),
            _mm_setr_epi32(static_cast<int32_t>(f), static_cast<int32_t>(f + a), static_cast<int32_t>(f + 2 * a),
                           static_cast<int32_t>(f + 3 * a)),
            _mm_set1_epi32(static_cast<int32_t>(4 * a))};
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

// Adds four values times their four gains into four sums of a row.
__attribute__((target("avx2"))) inline void add4(float* row, __m256d x, __m256d gains) {
    _mm_storeu_ps(row, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(row)), _mm256_mul_pd(x, gains))));
}

// Rows of stride 1 only; a multiple of 4 frames, eight a turn.
__attribute__((target("avx2"))) void steady_avx2(const int16_t* data, uint64_t p, uint64_t advance, Frames out,
                                                 int32_t frames, double left, double right) {
    Interpolator4 in = interpolator4(data, p, advance);
    const __m256d gains_left = _mm256_set1_pd(left);
    const __m256d gains_right = _mm256_set1_pd(right);
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const __m256d x0 = interpolate4(in);
        const __m256d x1 = interpolate4(in);
        add4(out.left + j, x0, gains_left);
        add4(out.right + j, x0, gains_right);
        add4(out.left + j + 4, x1, gains_left);
        add4(out.right + j + 4, x1, gains_right);
    }
    if (j < frames) {
        const __m256d x = interpolate4(in);
        add4(out.left + j, x, gains_left);
        add4(out.right + j, x, gains_right);
    }
}

__attribute__((target("avx2"))) void ramp_avx2(const int16_t* data, uint64_t p, uint64_t advance, Frames out,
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

}  // namespace

bool vector_path_available() {
    static const bool available = avx2_available();
    return available;
}

void resample_ramp(const int16_t* data, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                   double& level_left, double& level_right, double step_left, double step_right,
                   [[maybe_unused]] bool vector_path) {
    int32_t j = 0;
#if VORNQUIX_MIXER_X86
    if (vector_path && out.stride == 1 && frames >= 4) {
        j = frames & ~3;
        ramp_avx2(data, p, advance, out, j, level_left, level_right, step_left, step_right);
        p += advance * static_cast<uint64_t>(j);
        out = out.after(j);
    }
#endif
    for (; j < frames; j++) {
        add_frame(out, interpolate(data, p), level_left, level_right);
        out = out.after(1);
        p += advance;
        level_left += step_left;
        level_right += step_right;
    }
}

void resample_steady(const int16_t* data, uint64_t p, uint64_t advance, Frames out, int32_t frames,
                     double gain_left, double gain_right, double level_left, double level_right,
                     [[maybe_unused]] bool vector_path) {
    int32_t j = 0;
#if VORNQUIX_MIXER_X86
    if (vector_path && out.stride == 1 && frames >= 4) {
        j = frames & ~3;
        steady_avx2(data, p, advance, out, j, gain_left, gain_right);
        p += advance * static_cast<uint64_t>(j);
        out = out.after(j);
    }
#endif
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
