/*
 * Reverses the order of spectrum values or conjugates them, in place and without state.
 */
#include "dsp/fft_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <utility>

void Reverse16(int16_t* values, uint32_t count) {
    std::reverse(values, values + count);
}

void Reverse32(float* values, uint32_t count) {
    std::reverse(values, values + count);
}

void Reverse64(float* pairs, uint32_t count) {
    // Count 4 swaps pairs 0 and 3, then 1 and 2; an odd count leaves the middle pair alone.
    for (uint32_t i = 0; i < count / 2; ++i) {
        const uint32_t j = count - 1 - i;
        std::swap(pairs[2 * i], pairs[2 * j]);
        std::swap(pairs[2 * i + 1], pairs[2 * j + 1]);
    }
}

void NegateImaginary(float* values, uint32_t count) {
    // XOR with -0.0 flips just the sign bit, so zeros change sign too.
    const __m128 sign = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
    // Each pass covers two complex values, so an odd count would write past the end.
    for (float* p = values; p < values + 2 * size_t{count}; p += 4) {
        _mm_store_ps(p, _mm_xor_ps(_mm_load_ps(p), sign));
    }
}

void NegateImaginary(double* values, uint32_t count) {
    const __m128d sign = _mm_setr_pd(0.0, -0.0);
    // One complex value fills the register here.
    for (double* p = values; p < values + 2 * size_t{count}; p += 2) {
        _mm_store_pd(p, _mm_xor_pd(_mm_load_pd(p), sign));
    }
}
