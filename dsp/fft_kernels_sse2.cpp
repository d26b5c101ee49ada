// Double-precision SSE2 variants: windowing-in with conversions to double and aligned stores,
// the dB outputs from powers formed in single precision, and the complex output. SSE2 belongs
// to every x86-64 processor, so only the entry points name their instruction set.
#include "dsp/fft_kernels.h"
#include "dsp/fft_kernels_common.h"
#include "dsp/fft_kernels_simd.h"

#include <emmintrin.h>

#include <type_traits>

namespace {

// Four consecutive elements as two registers of doubles.
struct FourDoubles {
    __m128d Lo, Hi;
};

// 16-bit samples are placed in the upper half of a 32-bit word (sample * 65536; the window then
// carries 2^-31).
FourDoubles LoadFour(const int16_t* p) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i words = _mm_unpacklo_epi16(_mm_setzero_si128(), x);
    return {_mm_cvtepi32_pd(words), _mm_cvtepi32_pd(_mm_srli_si128(words, 8))};
}
FourDoubles LoadFour(const int32_t* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return {_mm_cvtepi32_pd(x), _mm_cvtepi32_pd(_mm_srli_si128(x, 8))};
}
FourDoubles LoadFour(const float* p) {
    const __m128 x = _mm_loadu_ps(p);
    return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
}
FourDoubles LoadFour(const double* p) {
    return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)};
}

template <typename In>
const double* WindowOfInput(const FftWorkspace<double>& fft) {
    return std::is_integral_v<In> ? fft.WindowS32 : fft.WindowPlain;
}

__m128d SwapLanes(__m128d x) {
    return _mm_shuffle_pd(x, x, 1);
}

// Weights of samples i .. i + 3: entries i .. i + 3 in the first half, N-1-i .. N-4-i above.
FourDoubles FourWeights(const double* window, uint32_t i, uint32_t n) {
    if (i < n / 2) {
        return {_mm_load_pd(window + i), _mm_load_pd(window + i + 2)};
    }
    const double* w = window + (n - 4 - i);
    return {SwapLanes(_mm_load_pd(w + 2)), SwapLanes(_mm_load_pd(w))};
}

template <typename In>
void WindowComplex(const FftWorkspace<double>& fft, const In* in) {
    const double* window = WindowOfInput<In>(fft);
    ForEachWindowingPass(fft.Size, [&](uint32_t i) {
        const FourDoubles w = FourWeights(window, i, fft.Size);
        const FourDoubles a = LoadFour(in + 2 * i), b = LoadFour(in + 2 * i + 4);
        const uint32_t* rev = fft.FullBitReversal + i;
        double* work = fft.WorkBuffer;
        _mm_store_pd(work + rev[0], _mm_mul_pd(a.Lo, _mm_unpacklo_pd(w.Lo, w.Lo)));
        _mm_store_pd(work + rev[1], _mm_mul_pd(a.Hi, _mm_unpackhi_pd(w.Lo, w.Lo)));
        _mm_store_pd(work + rev[2], _mm_mul_pd(b.Lo, _mm_unpacklo_pd(w.Hi, w.Hi)));
        _mm_store_pd(work + rev[3], _mm_mul_pd(b.Hi, _mm_unpackhi_pd(w.Hi, w.Hi)));
    });
}

template <typename In>
void WindowReal(const FftWorkspace<double>& fft, const In* in) {
    const double* window = WindowOfInput<In>(fft);
    ForEachWindowingPass(fft.Size, [&](uint32_t i) {
        const FourDoubles w = FourWeights(window, i, fft.Size);
        const FourDoubles x = LoadFour(in + i);
        const uint32_t* rev = fft.HalfBitReversal + i / 2;
        _mm_store_pd(fft.WorkBuffer + rev[0], _mm_mul_pd(x.Lo, w.Lo));
        _mm_store_pd(fft.WorkBuffer + rev[1], _mm_mul_pd(x.Hi, w.Hi));
    });
}

// Two bins rounded to float pairs.
__m128 TwoBinsAsFloats(const double* bins) {
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_load_pd(bins)), _mm_cvtpd_ps(_mm_load_pd(bins + 2)));
}

// Powers of `lanes` (2 or 4) bins: each part rounded to float, then squared and summed in single
// precision.
__m128 SinglePowers(const double* bins, uint32_t lanes) {
    const __m128 high = lanes == 4 ? TwoBinsAsFloats(bins + 4) : _mm_setzero_ps();
    return fft_simd::PowersOfFour(TwoBinsAsFloats(bins), high);
}

// dB of `count` (even) bins; the integer floor is converted to float for the clamp.
template <typename Out>
void SingleDb(Out* out, const double* bins, uint32_t count, int32_t floor) {
    fft_simd::DbPasses(out, count, static_cast<float>(floor), [bins](uint32_t k, uint32_t lanes) {
        return SinglePowers(bins + 2 * k, lanes);
    });
}

} // namespace

namespace fft_sse2 {

__attribute__((target("sse2"))) void WindowComplexS16(const FftWorkspace<double>& fft,
                                                      const int16_t* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse2"))) void WindowComplexS32(const FftWorkspace<double>& fft,
                                                      const int32_t* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse2"))) void WindowComplexF32(const FftWorkspace<double>& fft,
                                                      const float* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse2"))) void WindowComplexF64(const FftWorkspace<double>& fft,
                                                      const double* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse2"))) void WindowRealS16(const FftWorkspace<double>& fft,
                                                   const int16_t* in) {
    WindowReal(fft, in);
}
__attribute__((target("sse2"))) void WindowRealS32(const FftWorkspace<double>& fft,
                                                   const int32_t* in) {
    WindowReal(fft, in);
}
__attribute__((target("sse2"))) void WindowRealF32(const FftWorkspace<double>& fft,
                                                   const float* in) {
    WindowReal(fft, in);
}
__attribute__((target("sse2"))) void WindowRealF64(const FftWorkspace<double>& fft,
                                                   const double* in) {
    WindowReal(fft, in);
}

__attribute__((target("sse2"))) void OutputDb16(int16_t* out, const double* bins, uint32_t count,
                                                int32_t floor) {
    SingleDb(out, bins, count, floor);
}

__attribute__((target("sse2"))) void OutputDb(float* out, const double* bins, uint32_t count,
                                              int32_t floor) {
    SingleDb(out, bins, count, floor);
}

__attribute__((target("sse2"))) void OutputComplex(float* out, const double* bins, uint32_t count) {
    for (uint32_t k = 0; k < count; k += 2) {
        _mm_storeu_ps(out + 2 * k, TwoBinsAsFloats(bins + 2 * k));
    }
}

} // namespace fft_sse2
