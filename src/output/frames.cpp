// The sums around the mixer: rows of left and right sums taken from and
// given back to an interleaved buffer, a block's sums cleared, and the sums
// rounded, clamped and packed into 16-bit frames.
#include <cmath>
#include <new>

#include "output.h"
#include "resample.h"

namespace {

#if VORNQUIX_MIXER_X86

// Kept as a loop of stores (not turned into a call of memset): a block is
// short, and the stores are as fast. (GCC's attribute; clang has none.)
#if __has_attribute(optimize)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
__attribute__((target("avx2"))) void clear_avx2(float* buffer, int32_t count) {
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t i = 0; i < count; i += 8) _mm256_storeu_ps(buffer + i, zero);
}

// NaN to 0 and the range of 16 bits, eight sums at a time; the conversion
// then rounds half to even (the processor's default rounding).
__attribute__((target("avx2"))) inline __m256i clip8(__m256 x) {
    const __m256 low = _mm256_set1_ps(-32768.0f);
    const __m256 high = _mm256_set1_ps(32767.0f);
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(x, low), high));
}

// Sixteen at a time; the pack works on each half of the register apart, a
// move across the halves puts the values back in order.
__attribute__((target("avx2"))) void clip_avx2(int16_t* destination, const float* source, int32_t count) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = clip8(_mm256_loadu_ps(source + i));
        const __m256i b = clip8(_mm256_loadu_ps(source + i + 8));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), packed);
    }
    for (; i < count; i += 8) {
        const __m256i whole = clip8(_mm256_loadu_ps(source + i));
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
}

// Eight frames from the rows at a time. The packing works on each half of
// the register apart, which leaves left and right sums interleaved in order.
__attribute__((target("avx2"))) void clip_rows_avx2(int16_t* destination, const float* left, const float* right,
                                                    int32_t frames) {
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256i l = clip8(_mm256_loadu_ps(left + i));
        const __m256i r = clip8(_mm256_loadu_ps(right + i));
        // L0 R0 L1 R1 | L4 R4 L5 R5 and L2 R2 L3 R3 | L6 R6 L7 R7
        const __m256i packed = _mm256_packs_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 2 * i), packed);
    }
}

// Eight frames at a time: L R L R ... to L L L L ..., R R R R ... and back.
// The shuffles work on each half of a register apart; a move across the
// halves puts the frames in order.
__attribute__((target("avx2"))) void take_rows_avx2(const float* buffer, float* left, float* right, int32_t frames) {
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256 first = _mm256_loadu_ps(buffer + 2 * i);       // L0 R0 L1 R1 | L2 R2 L3 R3
        const __m256 second = _mm256_loadu_ps(buffer + 2 * i + 8);  // L4 R4 L5 R5 | L6 R6 L7 R7
        const __m256 l = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));  // L0 L1 L4 L5 | L2 L3 L6 L7
        const __m256 r = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0))));
        _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))));
    }
}

__attribute__((target("avx2"))) void give_rows_avx2(const float* left, const float* right, float* buffer,
                                                    int32_t frames) {
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256 l = _mm256_loadu_ps(left + i);
        const __m256 r = _mm256_loadu_ps(right + i);
        const __m256 low = _mm256_unpacklo_ps(l, r);   // L0 R0 L1 R1 | L4 R4 L5 R5
        const __m256 high = _mm256_unpackhi_ps(l, r);  // L2 R2 L3 R3 | L6 R6 L7 R7
        _mm256_storeu_ps(buffer + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(buffer + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
}

#endif

int16_t clip_one(float x) {
    if (x > 32767.0f) x = 32767.0f;
    else if (!(x >= -32768.0f)) x = x < 0.0f ? -32768.0f : 0.0f;  // NaN gives silence
    return static_cast<int16_t>(std::lrint(x));
}

}  // namespace

// The sums are added up in two rows, left and right: eight frames of one
// side then take one register with no moving of values between its lanes.
// Without the vector path rows gain nothing, and where no memory is to
// be had there are none: then the buffer itself, two floats a frame (the
// same result; the tests compare both ways).
Frames take_rows(std::vector<float>& rows, float* buffer, int32_t frames, bool vector_path) {
    const Frames interleaved{buffer, buffer + 1, 2};
    if (!vector_path || frames <= 0) return interleaved;
    const size_t needed = 2 * static_cast<size_t>(frames);
    if (rows.size() < needed) {
        try {
            rows.resize(needed);
        } catch (const std::bad_alloc&) {
            return interleaved;
        }
    }
    const Frames planar{rows.data(), rows.data() + frames, 1};
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    i = frames & ~7;
    take_rows_avx2(buffer, planar.left, planar.right, i);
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

void give_rows(const Frames& sums, float* buffer, int32_t frames) {
    if (sums.stride != 1) return;
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    // Rows are only taken where the vector path runs.
    i = frames & ~7;
    give_rows_avx2(sums.left, sums.right, buffer, i);
    for (; i + 4 <= frames; i += 4) {
        const __m128 left = _mm_loadu_ps(sums.left + i);
        const __m128 right = _mm_loadu_ps(sums.right + i);
        _mm_storeu_ps(buffer + 2 * i, _mm_unpacklo_ps(left, right));
        _mm_storeu_ps(buffer + 2 * i + 4, _mm_unpackhi_ps(left, right));
    }
#endif
    for (; i < frames; i++) {
        buffer[2 * i] = sums.left[i];
        buffer[2 * i + 1] = sums.right[i];
    }
}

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
    // Four at a time: NaN to 0, clamp, round half to even, pack.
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
    for (; i < count; i++) destination[i] = clip_one(source[i]);
}

void clip_rows_to_pcm16(int16_t* destination, const Frames& sums, int32_t frames,
                        [[maybe_unused]] bool vector_path) {
    if (frames <= 0 || !destination || !sums.left || !sums.right) return;
    int32_t i = 0;
#if VORNQUIX_MIXER_X86
    if (vector_path && sums.stride == 1) {
        i = frames & ~7;
        clip_rows_avx2(destination, sums.left, sums.right, i);
    }
#endif
    for (; i < frames; i++) {
        destination[2 * i] = clip_one(sums.left[i * sums.stride]);
        destination[2 * i + 1] = clip_one(sums.right[i * sums.stride]);
    }
}
