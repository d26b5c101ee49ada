// Arithmetic of the SSE and SSE3 kernels: four single-precision partial sums, partial sum j
// collecting the products at positions k with k mod 4 = j, blocks taken from the top of the
// history down. The variants differ only in how the four partial sums are combined (Combine).
// Integer results are rounded to nearest (the default MXCSR mode) and saturated.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <limits>

#include "dsp/fir_f32_kernel_loops.h"

// Every loaded position is a multiple of 4 elements: aligned history loads, unaligned
// coefficient loads (their start moves with the history position).
[[gnu::target("sse")]] inline __m128 SseMultiplyAccumulate(__m128 acc, const float* coef,
                                                           const float* history) {
    return _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(coef), _mm_load_ps(history)));
}

[[gnu::target("sse")]] inline int16_t SseToInt16(__m128 sum) {
    // maxss returns its second operand for NaN, so NaN saturates low like any other sum.
    const __m128 clamped = _mm_min_ss(_mm_max_ss(sum, _mm_set_ss(-32768.0f)), _mm_set_ss(32767.0f));
    return static_cast<int16_t>(_mm_cvtss_si32(clamped));
}

[[gnu::target("sse")]] inline int32_t SseToInt32(__m128 sum) {
    // 2^31 and above convert to 0x80000000, so they are saturated apart; the lower clamp and
    // the conversion's own result for large negative sums already give the minimum.
    const __m128 floor = _mm_max_ss(sum, _mm_set_ss(-2147483648.0f));
    if (_mm_comige_ss(floor, _mm_set_ss(2147483648.0f))) {
        return std::numeric_limits<int32_t>::max();
    }
    return _mm_cvtss_si32(floor);
}

// One channel; Sum is the result in lane 0.
template <class Combine>
struct SseArith {
    static constexpr uint32_t Channels = 1;
    using Sum = __m128;

    static void Load(const float* in, float* element) { *element = *in; }
    template <class Integer>
    static void Load(const Integer* in, float* element) {
        *element = static_cast<float>(*in);
    }

    [[gnu::target("sse")]] static Sum Dot(const float* coef, const float* history, uint32_t n) {
        __m128 acc = _mm_setzero_ps();
        for (size_t k = n; k != 0;) {
            k -= 4;
            acc = SseMultiplyAccumulate(acc, coef + k, history + k);
        }
        return Combine::Apply(acc);
    }

    [[gnu::target("sse")]] static void Store(float* out, Sum sum) { _mm_store_ss(out, sum); }
    [[gnu::target("sse")]] static void Store(int16_t* out, Sum sum) { *out = SseToInt16(sum); }
    [[gnu::target("sse")]] static void Store(int32_t* out, Sum sum) { *out = SseToInt32(sum); }

    static void Leave() {}
};
