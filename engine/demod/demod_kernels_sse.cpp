// SSE variants of the envelope and FM-meter kernels.
#include <xmmintrin.h>

#include <algorithm>

#include "engine/demod/demod_kernels_vector.h"

namespace {

struct ShuffledSquares {
    // Adds neighbouring lanes with plain SSE shuffles: the result is a0 + a1, a2 + a3, b0 + b1, b2
    // + b3, so squared I, Q pairs become four squared magnitudes in sample order.
    [[gnu::target("sse")]] static __m128 Sum(__m128 a, __m128 b) {
        const __m128 inPhase = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 quadrature = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_add_ps(inPhase, quadrature);
    }
};

} // namespace

// The target attribute enables SSE for this function alone, and flatten inlines the template's
// calls into it where possible.
[[gnu::target("sse"), gnu::flatten]] void AmKernelSse(DemodulatorState& state, float* block,
                                                      uint32_t n) {
    AmKernelVector<ShuffledSquares>(state, block, n);
}

// The mean is a recursion, run value by value; the extremes are taken four lanes at a time.
[[gnu::target("sse")]] void FmMeterKernelSse(DemodulatorState& state, const float* values,
                                             uint32_t n) {
    // Single precision throughout, so the mean can differ from the portable kernel's in its last
    // digits.
    const float decay = state.FmMeanDecay;
    const float gain = state.FmMeanGain;
    float mean = state.FmMean;
    __m128 lo = _mm_set1_ps(values[0]);
    __m128 hi = lo;
    uint32_t i = 0;
    // With n = 10 this covers values 0 to 7 and the tail loop 8 and 9; below 4 the tail does
    // everything.
    for (; i + 4 <= n; i += 4) {
        // The unaligned load lets values start at any float.
        const __m128 v = _mm_loadu_ps(values + i);
        lo = _mm_min_ps(lo, v);
        hi = _mm_max_ps(hi, v);
        for (uint32_t k = 0; k < 4; ++k) {
            mean = mean * decay + values[i + k] * gain;
        }
    }
    float minimum = HorizontalMin(lo);
    float maximum = HorizontalMax(hi);
    for (; i < n; ++i) {
        mean = mean * decay + values[i] * gain;
        minimum = std::min(minimum, values[i]);
        maximum = std::max(maximum, values[i]);
    }
    state.FmMean = mean;
    state.FmSpread = (maximum - minimum) * kSpreadGain + state.FmSpread * kSpreadDecay;
}
