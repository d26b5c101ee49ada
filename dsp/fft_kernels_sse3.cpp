// SSE3 variants: the single-precision complex transform with addsubps products, and the power
// outputs with horizontal adds.
#include "dsp/fft_kernels.h"
#include "dsp/fft_kernels_simd.h"

#include <pmmintrin.h>

namespace {

// Factors as SSE3 multiplies them: x w = addsub(x Re(w), swap(x) Im(w)).
struct Sse3ComplexOps {
    struct Factor {
        __m128 Re;
        __m128 Im;
    };
    __attribute__((target("sse3"))) static Factor Prepare(__m128 w) {
        return {_mm_moveldup_ps(w), _mm_movehdup_ps(w)};
    }
    __attribute__((target("sse3"))) static __m128 Mul(__m128 x, const Factor& w) {
        // addsubps subtracts in the even lanes and adds in the odd ones, so no sign mask is
        // needed. For x = 1 + 2j and w = 3 + 4j, (3, 6) and (8, 4) give (-5, 10).
        return _mm_addsub_ps(_mm_mul_ps(x, w.Re), _mm_mul_ps(fft_simd::SwapReIm(x), w.Im));
    }
};

} // namespace

namespace fft_sse3 {

// flatten inlines the shared template here, where SSE3 is enabled; the target("sse3") methods
// could not be inlined into a caller without it.
__attribute__((target("sse3"), flatten)) void ComplexFft(float* work, const float* split,
                                                         uint32_t scalars) {
    fft_simd::ComplexFft<Sse3ComplexOps>(work, split, scalars);
}

__attribute__((target("sse3"))) void OutputPower(float* out, const float* bins, uint32_t count) {
    // Each pass writes four floats, so count has to be a multiple of 4. The bins must be 16-byte
    // aligned, out need not be.
    for (uint32_t k = 0; k < count; k += 4) {
        const __m128 a = _mm_load_ps(bins + 2 * k), b = _mm_load_ps(bins + 2 * k + 4);
        _mm_storeu_ps(out + k, _mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)));
    }
}

__attribute__((target("sse3"))) void OutputPower(float* out, const double* bins, uint32_t count) {
    for (uint32_t k = 0; k < count; k += 4) {
        __m128d p[2];
        for (int half = 0; half < 2; ++half) {
            const double* b = bins + 2 * k + 4 * half;
            const __m128d x = _mm_load_pd(b), y = _mm_load_pd(b + 2);
            p[half] = _mm_hadd_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y));
        }
        // Squares and sums stay in double, so each power is rounded to float just once, here.
        _mm_storeu_ps(out + k, _mm_movelh_ps(_mm_cvtpd_ps(p[0]), _mm_cvtpd_ps(p[1])));
    }
}

} // namespace fft_sse3
