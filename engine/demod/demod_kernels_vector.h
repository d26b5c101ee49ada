// The envelope kernel of the SSE and SSE3 variants: four magnitudes per step with per-lane
// minima and maxima, the DC removal (a recursion) sample by sample, and the depth through an
// approximate reciprocal. The variants differ only in how I^2 and Q^2 are paired (Squares), so
// both give the same bits.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/demod/demod_kernel_steps.h"
#include "engine/demod/demod_kernels.h"

[[gnu::target("sse")]] inline float HorizontalMin(__m128 v) {
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
}

[[gnu::target("sse")]] inline float HorizontalMax(__m128 v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// (max - min) / (max + min) by the reciprocal estimate and one Newton step.
[[gnu::target("sse")]] inline float ApproximateDepth(float minimum, float maximum) {
    const float sum = maximum + minimum;
    if (sum == 0.0f) {
        return 0.0f;
    }
    const float estimate = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(sum)));
    return (maximum - minimum) * (estimate * (2.0f - sum * estimate));
}

// Squares::Sum(a, b), with a and b the squares of two consecutive pairs of samples
// (I0^2 Q0^2 I1^2 Q1^2 and I2^2 Q2^2 I3^2 Q3^2), gives I^2 + Q^2 of the four samples in order.
template <class Squares>
[[gnu::target("sse"), gnu::always_inline]] inline void AmKernelVector(DemodulatorState& state,
                                                                      float* block, uint32_t n) {
    const float decay = state.DcDecay;
    const float gain = state.DcGain;
    float dc = state.DcState[0];
    __m128 lo = _mm_set1_ps(1e20f);
    __m128 hi = _mm_setzero_ps();
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Both loads come before the four outputs, which land below them.
        const __m128 first = _mm_loadu_ps(block + 2 * i);
        const __m128 second = _mm_loadu_ps(block + 2 * i + 4);
        const __m128 m =
            _mm_sqrt_ps(Squares::Sum(_mm_mul_ps(first, first), _mm_mul_ps(second, second)));
        lo = _mm_min_ps(lo, m);
        hi = _mm_max_ps(hi, m);
        alignas(16) float magnitudes[4];
        _mm_store_ps(magnitudes, m);
        for (uint32_t k = 0; k < 4; ++k) {
            block[i + k] = RemoveDc(dc, magnitudes[k], decay, gain);
        }
    }
    EnvelopeRange range{HorizontalMin(lo), HorizontalMax(hi)};
    for (; i < n; ++i) {
        const float re = block[2 * i];
        const float im = block[2 * i + 1];
        const float m = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(re * re + im * im)));
        range.Add(m);
        block[i] = RemoveDc(dc, m, decay, gain);
    }
    state.DcState[0] = dc;
    SmoothAmDepth(state, ApproximateDepth(range.Min, range.Max));
}
