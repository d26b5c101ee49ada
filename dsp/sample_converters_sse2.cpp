// The SSE2 variants of the integer-pair converters: four integers per packed conversion
// (cvtdq2ps), then one multiply by the power-of-two scale, so every value is rounded once, as
// in the portable variant. Items run from the last to the first.
#include "dsp/sample_converters.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#define K317_SSE2 __attribute__((target("sse2")))

namespace {

K317_SSE2 inline __m128 ScaleS32(__m128i values, __m128 scale) {
    return _mm_mul_ps(_mm_cvtepi32_ps(values), scale);
}

// The four int16 of the low (High false) or high half of words, sign-extended and scaled.
template <bool High>
K317_SSE2 inline __m128 ScaleS16(__m128i words, __m128 scale) {
    const __m128i doubled =
        High ? _mm_unpackhi_epi16(words, words) : _mm_unpacklo_epi16(words, words);
    return ScaleS32(_mm_srai_epi32(doubled, 16), scale);
}

} // namespace

K317_SSE2 void ConvertS32x2ToF32x2Sse2(void* output, const void* input, uint32_t count) {
    float* const out = static_cast<float*>(output);
    const int32_t* const in = static_cast<const int32_t*>(input);
    const __m128 scale = _mm_set1_ps(kS32ToF32Scale);
    size_t value = 2 * size_t{count};
    for (; value >= 8; value -= 8) {
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + value - 4));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + value - 8));
        _mm_storeu_ps(out + value - 4, ScaleS32(high, scale));
        _mm_storeu_ps(out + value - 8, ScaleS32(low, scale));
    }
    for (; value > 0; value -= 2) {
        const __m128i frame = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + value - 2));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + value - 2), ScaleS32(frame, scale));
    }
}

K317_SSE2 void ConvertS16x2ToF32x2Sse2(void* output, const void* input, uint32_t count) {
    float* const out = static_cast<float*>(output);
    const int16_t* const in = static_cast<const int16_t*>(input);
    const __m128 scale = _mm_set1_ps(kS16ToF32Scale);
    size_t value = 2 * size_t{count};
    for (; value >= 8; value -= 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + value - 8));
        _mm_storeu_ps(out + value - 4, ScaleS16<true>(words, scale));
        _mm_storeu_ps(out + value - 8, ScaleS16<false>(words, scale));
    }
    for (; value > 0; value -= 2) {
        int32_t pair;
        std::memcpy(&pair, in + value - 2, sizeof pair);
        const __m128i frame = _mm_cvtsi32_si128(pair);
        _mm_storel_pi(reinterpret_cast<__m64*>(out + value - 2), ScaleS16<false>(frame, scale));
    }
}
