// Single-precision SSE variants. SSE and SSE2 belong to every x86-64 processor, so only the
// entry points name their instruction set; the integer conversions use SSE2.
#include "dsp/fft_kernels.h"
#include "dsp/fft_kernels_common.h"
#include "dsp/fft_kernels_simd.h"

#include <xmmintrin.h>

#include <type_traits>

using namespace fft_simd;

namespace {

// ---- Samples in ----

// Four samples as floats; 16-bit ones placed in the upper half of a 32-bit word first, so they
// come out as sample * 65536 (the window then carries 2^-31).
__m128 LoadFour(const float* p) {
    return _mm_loadu_ps(p);
}
__m128 LoadFour(const int16_t* p) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_setzero_si128(), x));
}
__m128 LoadFour(const int32_t* p) {
    return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <typename In>
const float* WindowOfInput(const FftWorkspace<float>& fft) {
    return std::is_same_v<In, float> ? fft.WindowPlain : fft.WindowS32;
}

// Weights of samples i .. i + 3: entries i .. i + 3 in the first half, N-1-i .. N-4-i above.
__m128 FourWeights(const float* window, uint32_t i, uint32_t n) {
    if (i < n / 2) {
        return _mm_load_ps(window + i);
    }
    const __m128 w = _mm_load_ps(window + (n - 4 - i));
    return _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 1, 2, 3));
}

void StoreLow(float* p, __m128 x) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), x);
}
void StoreHigh(float* p, __m128 x) {
    _mm_storeh_pi(reinterpret_cast<__m64*>(p), x);
}

template <typename In>
void WindowComplex(const FftWorkspace<float>& fft, const In* in) {
    const float* window = WindowOfInput<In>(fft);
    ForEachWindowingPass(fft.Size, [&](uint32_t i) {
        const __m128 w = FourWeights(window, i, fft.Size);
        const __m128 lo = _mm_mul_ps(LoadFour(in + 2 * i), _mm_unpacklo_ps(w, w));
        const __m128 hi = _mm_mul_ps(LoadFour(in + 2 * i + 4), _mm_unpackhi_ps(w, w));
        const uint32_t* rev = fft.FullBitReversal + i;
        StoreLow(fft.WorkBuffer + rev[0], lo);
        StoreHigh(fft.WorkBuffer + rev[1], lo);
        StoreLow(fft.WorkBuffer + rev[2], hi);
        StoreHigh(fft.WorkBuffer + rev[3], hi);
    });
}

template <typename In>
void WindowReal(const FftWorkspace<float>& fft, const In* in) {
    const float* window = WindowOfInput<In>(fft);
    ForEachWindowingPass(fft.Size, [&](uint32_t i) {
        const __m128 x = _mm_mul_ps(LoadFour(in + i), FourWeights(window, i, fft.Size));
        const uint32_t* rev = fft.HalfBitReversal + i / 2;
        StoreLow(fft.WorkBuffer + rev[0], x);
        StoreHigh(fft.WorkBuffer + rev[1], x);
    });
}

// ---- Real transform ----

// Factors e^(-j theta) from twiddle pairs (-sin theta, cos theta) in the two halves of t.
SseComplexOps::Factor TwiddleFactor(__m128 t) {
    return {_mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 1)),
            NegateRe(_mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 0, 0)))};
}

__m128 MinusJ(__m128 x) {
    return NegateIm(SwapReIm(x));
}

// One butterfly of an interleaved stage: (E, O) of half X at value p and of half Y at value q
// become (X_k, Y_k) at p and (X_(k+L), Y_(k+L)) at q.
template <typename Factor>
void InterleavedButterfly(float* v, uint32_t p, uint32_t q, Factor factor) {
    const __m128 x = _mm_load_ps(v + 2 * p), y = _mm_load_ps(v + 2 * q);
    const __m128 e = _mm_movelh_ps(x, y);
    const __m128 o = factor(_mm_movehl_ps(y, x));
    _mm_store_ps(v + 2 * p, _mm_add_ps(e, o));
    _mm_store_ps(v + 2 * q, _mm_sub_ps(e, o));
}

// R_k and R_(M-k), lane by lane, from a = Z_k, b = Z_(M-k) and the twiddle pairs k:
// R_k = (sr + si c + dr s, di + si s - dr c), R_(M-k) = (sr - si c - dr s, si s - dr c - di).
void SplitBins(__m128 a, __m128 b, __m128 t, __m128& rk, __m128& rmk) {
    const __m128 sum = _mm_add_ps(a, b), diff = _mm_sub_ps(a, b);
    const __m128 mixed = _mm_shuffle_ps(sum, diff, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 srDi = _mm_shuffle_ps(mixed, mixed, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 si = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 dr = _mm_shuffle_ps(diff, diff, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 u = _mm_add_ps(_mm_mul_ps(si, SwapReIm(t)), NegateIm(_mm_mul_ps(dr, t)));
    rk = _mm_add_ps(srDi, u);
    rmk = NegateIm(_mm_sub_ps(srDi, u));
}

__m128 SwapHalves(__m128 x) {
    return _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 3, 2));
}

__m128 LoadLow(const float* p) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}

void SplitRealBins(float* v, const float* scratch, const float* twiddle, uint32_t m) {
    const uint32_t quarter = m / 2;
    // Bins k, k + 1 and M-k, M-k-1 per pass, for k = 1, 3, ..., M/2 - 3; then k = M/2 - 1.
    for (uint32_t k = 1; k + 1 < quarter; k += 2) {
        __m128 rk, rmk;
        SplitBins(_mm_loadu_ps(v + 2 * k),
                  SwapHalves(_mm_loadu_ps(scratch + 2 * (quarter - k - 1))),
                  _mm_loadu_ps(twiddle + 2 * k), rk, rmk);
        _mm_storeu_ps(v + 2 * k, rk);
        _mm_storeu_ps(v + 2 * (m - k - 1), SwapHalves(rmk));
    }
    const uint32_t k = quarter - 1;
    __m128 rk, rmk;
    SplitBins(LoadLow(v + 2 * k), LoadLow(scratch + 2), LoadLow(twiddle + 2 * k), rk, rmk);
    StoreLow(v + 2 * k, rk);
    StoreLow(v + 2 * (m - k), rmk);
    // DC (the bin at N/2, Re Z_0 - Im Z_0, is dropped) and R_(M/2) = 2 conj Z_(M/2).
    v[0] += v[1];
    v[1] = 0;
    v[m] = 2 * scratch[0];
    v[m + 1] = -2 * scratch[1];
}

// ---- Outputs ----

// Powers of `lanes` (2 or 4) bins in single precision, bounded below by 1e-30.
__m128 BoundedPowers(const float* bins, uint32_t lanes) {
    const __m128 high = lanes == 4 ? _mm_load_ps(bins + 4) : _mm_setzero_ps();
    return _mm_max_ps(_mm_set1_ps(kFftMinPower), PowersOfFour(_mm_load_ps(bins), high));
}

// dB of `count` (even) bins from the bounded powers.
template <typename Out>
void BoundedDb(Out* out, const float* bins, uint32_t count, float floor) {
    DbPasses(out, count, floor,
             [bins](uint32_t k, uint32_t lanes) { return BoundedPowers(bins + 2 * k, lanes); });
}

} // namespace

namespace fft_sse {

__attribute__((target("sse"), flatten)) void ComplexFft(float* work, const float* split,
                                                        uint32_t scalars) {
    fft_simd::ComplexFft<SseComplexOps>(work, split, scalars);
}

__attribute__((target("sse"))) void RealFft(float* work, float* scratch, const float* twiddle,
                                            uint32_t m) {
    for (uint32_t b = 0; b < m; b += 4) {
        InterleavedButterfly(work, b, b + 2, [](__m128 x) { return x; });
    }
    for (uint32_t b = 0; b < m; b += 8) {
        InterleavedButterfly(work, b, b + 4, [](__m128 x) { return x; });
        InterleavedButterfly(work, b + 2, b + 6, [](__m128 x) { return MinusJ(x); });
    }
    for (uint32_t l = 4; 2 * l < m; l *= 2) {
        const uint32_t stride = m / l; // pair k * stride is e^(-j 2 pi k / (2L))
        for (uint32_t b = 0; b < m; b += 4 * l) {
            for (uint32_t k = 0; k < l; ++k) {
                const auto w = TwiddleFactor(LoadPairTwice(twiddle + 2 * k * stride));
                InterleavedButterfly(work, b + 2 * k, b + 2 * l + 2 * k,
                                     [&w](__m128 x) { return SseComplexOps::Mul(x, w); });
            }
        }
    }
    // E_k at 2k, O_k at 2k + 1 combine into Z_k (work value k) and Z_(k+M/2) (scratch value k),
    // two k per pass with the twiddle pairs 2k and 2k + 2.
    for (uint32_t k = 0; k < m / 2; k += 2) {
        const __m128 x = _mm_load_ps(work + 4 * k), y = _mm_load_ps(work + 4 * k + 4);
        const __m128 t = _mm_loadh_pi(LoadLow(twiddle + 4 * k),
                                      reinterpret_cast<const __m64*>(twiddle + 4 * k + 4));
        const __m128 e = _mm_movelh_ps(x, y);
        const __m128 o = SseComplexOps::Mul(_mm_movehl_ps(y, x), TwiddleFactor(t));
        _mm_store_ps(work + 2 * k, _mm_add_ps(e, o));
        _mm_storeu_ps(scratch + 2 * k, _mm_sub_ps(e, o));
    }
    SplitRealBins(work, scratch, twiddle, m);
}

__attribute__((target("sse"))) void WindowComplexS16(const FftWorkspace<float>& fft,
                                                     const int16_t* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse"))) void WindowComplexS32(const FftWorkspace<float>& fft,
                                                     const int32_t* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse"))) void WindowComplexF32(const FftWorkspace<float>& fft,
                                                     const float* in) {
    WindowComplex(fft, in);
}
__attribute__((target("sse"))) void WindowRealS16(const FftWorkspace<float>& fft,
                                                  const int16_t* in) {
    WindowReal(fft, in);
}
__attribute__((target("sse"))) void WindowRealS32(const FftWorkspace<float>& fft,
                                                  const int32_t* in) {
    WindowReal(fft, in);
}
__attribute__((target("sse"))) void WindowRealF32(const FftWorkspace<float>& fft, const float* in) {
    WindowReal(fft, in);
}

__attribute__((target("sse"))) void OutputDb(float* out, const float* bins, uint32_t count,
                                             float floor) {
    BoundedDb(out, bins, count, floor);
}

__attribute__((target("sse"))) void OutputDb16(int16_t* out, const float* bins, uint32_t count,
                                               float floor) {
    BoundedDb(out, bins, count, floor);
}

} // namespace fft_sse
