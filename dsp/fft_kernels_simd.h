// Helpers on SSE registers shared by the SSE-family kernel files, and the single-precision
// complex transform, two complex values per register (re0, im0, re1, im1). The SSE and SSE3
// variants of the transform differ only in how they form complex products: the policy `Ops`
// supplies Factor (per-lane factors (re, im, re, im) made ready for multiplying) and Mul. Only
// kernel files include this header; each instantiates the transform from an entry point that
// carries its instruction set.
#pragma once

#include "dsp/fft_kernels_common.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace fft_simd {

inline __m128 SignMask(float lane0, float lane1) {
    return _mm_setr_ps(lane0, lane1, lane0, lane1);
}
// Flip the sign of the real parts, or of the imaginary parts.
inline __m128 NegateRe(__m128 x) {
    return _mm_xor_ps(x, SignMask(-0.0f, 0.0f));
}
inline __m128 NegateIm(__m128 x) {
    return _mm_xor_ps(x, SignMask(0.0f, -0.0f));
}
inline __m128 SwapReIm(__m128 x) {
    return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
}
inline __m128 TimesJ(__m128 x) {
    return NegateRe(SwapReIm(x));
}
// Re^2 + Im^2 of the four complex values of a and b, in single precision.
inline __m128 PowersOfFour(__m128 a, __m128 b) {
    const __m128 sa = _mm_mul_ps(a, a), sb = _mm_mul_ps(b, b);
    return _mm_add_ps(_mm_shuffle_ps(sa, sb, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm_shuffle_ps(sa, sb, _MM_SHUFFLE(3, 1, 3, 1)));
}

// dB of four powers by the table logarithm, clamped into [floor, 0].
inline __m128 ClampedDb(__m128 powers, float floor) {
    const __m128i bits = _mm_castps_si128(powers);
    const __m128i biased = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
    const __m128 exponent = _mm_cvtepi32_ps(_mm_sub_epi32(biased, _mm_set1_epi32(127)));
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm_and_si128(_mm_srli_epi32(bits, 14), _mm_set1_epi32(511)));
    const __m128 mantissa = _mm_setr_ps(Log2Table[index[0]], Log2Table[index[1]],
                                        Log2Table[index[2]], Log2Table[index[3]]);
    const __m128 db = _mm_mul_ps(_mm_add_ps(exponent, mantissa), _mm_set1_ps(Log2DbScale));
    return _mm_max_ps(_mm_min_ps(db, _mm_setzero_ps()), _mm_set1_ps(floor));
}

// The first `lanes` (2 or 4) dB values, as floats or rounded to whole dB (ties to even) as int16.
inline void StoreDb(float* out, __m128 db, uint32_t lanes) {
    if (lanes == 4) {
        _mm_storeu_ps(out, db);
    } else {
        _mm_storel_pi(reinterpret_cast<__m64*>(out), db);
    }
}
inline void StoreDb(int16_t* out, __m128 db, uint32_t lanes) {
    const __m128i whole = _mm_cvtps_epi32(db);
    const __m128i packed = _mm_packs_epi32(whole, whole);
    if (lanes == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    } else {
        const int32_t pair = _mm_cvtsi128_si32(packed);
        std::memcpy(out, &pair, sizeof pair);
    }
}

// The passes of a dB kernel over `count` (even) bins: four bins a pass, then a last pair.
// powers(k, lanes) gives the powers of bins k .. k + lanes - 1 in its first lanes and reads no
// bin beyond them.
template <typename Out, typename Powers>
void DbPasses(Out* out, uint32_t count, float floor, Powers powers) {
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        StoreDb(out + k, ClampedDb(powers(k, 4), floor), 4);
    }
    if (k < count) {
        StoreDb(out + k, ClampedDb(powers(k, 2), floor), 2);
    }
}

// One complex pair (re, im) at p in both halves.
inline __m128 LoadPairTwice(const float* p) {
    const __m128 pair = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
    return _mm_movelh_ps(pair, pair);
}

// Factors as SSE multiplies them: x w = x Re(w) + swap(x) (-Im(w), Im(w)).
struct SseComplexOps {
    struct Factor {
        __m128 Re;
        __m128 Im; // -Im(w), Im(w)
    };
    static Factor Prepare(__m128 w) {
        return {_mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)),
                NegateRe(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)))};
    }
    static __m128 Mul(__m128 x, const Factor& w) {
        return _mm_add_ps(_mm_mul_ps(x, w.Re), _mm_mul_ps(SwapReIm(x), w.Im));
    }
};

// w3 = w1^3 from w1 and w2 = w1^2: (Re w1 - 2 Im w2 Im w1, 2 Im w2 Re w1 - Im w1).
inline __m128 FactorCube(__m128 w1, __m128 w2) {
    const __m128 im = _mm_shuffle_ps(w2, w2, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 t = _mm_mul_ps(_mm_add_ps(im, im), SwapReIm(w1));
    return NegateIm(_mm_sub_ps(w1, t));
}

// The radix-4 butterfly on registers of values a, b, c, d; y1..y3 are multiplied by the group's
// factors unless the group is the first.
struct Quad {
    __m128 Y0, Y1, Y2, Y3;
};
inline Quad Butterfly(__m128 a, __m128 b, __m128 c, __m128 d) {
    const __m128 x0 = _mm_add_ps(a, b), x1 = _mm_sub_ps(a, b);
    const __m128 x2 = _mm_add_ps(c, d), jx3 = TimesJ(_mm_sub_ps(c, d));
    return {_mm_add_ps(x0, x2), _mm_add_ps(x1, jx3), _mm_sub_ps(x0, x2), _mm_sub_ps(x1, jx3)};
}

template <class Ops>
struct GroupFactors {
    typename Ops::Factor W1, W2, W3;
    GroupFactors(__m128 w1, __m128 w2)
        : W1(Ops::Prepare(w1)), W2(Ops::Prepare(w2)), W3(Ops::Prepare(FactorCube(w1, w2))) {}
    void Apply(Quad& q) const {
        q.Y1 = Ops::Mul(q.Y1, W1);
        q.Y2 = Ops::Mul(q.Y2, W2);
        q.Y3 = Ops::Mul(q.Y3, W3);
    }
};

// The stage of l = 1, two groups of four values per pass: lanes hold group g and group g + 1,
// whose factors are W_g, W_(g+1) and W_(g/2), j W_(g/2).
template <class Ops>
void FirstStage(float* v, const float* split, uint32_t n) {
    for (uint32_t g = 0; g < n / 4; g += 2) {
        float* p = v + 8 * g;
        const __m128 p0 = _mm_load_ps(p), p1 = _mm_load_ps(p + 4);
        const __m128 p2 = _mm_load_ps(p + 8), p3 = _mm_load_ps(p + 12);
        Quad q = Butterfly(_mm_movelh_ps(p0, p2), _mm_movehl_ps(p2, p0), _mm_movelh_ps(p1, p3),
                           _mm_movehl_ps(p3, p1));
        const __m128 half =
            _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(split + g));
        // (Re W, Im W, -Im W, Re W): W_(g/2) and j W_(g/2).
        const __m128 w2 = _mm_xor_ps(_mm_shuffle_ps(half, half, _MM_SHUFFLE(0, 1, 1, 0)),
                                     _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f));
        GroupFactors<Ops>(_mm_loadu_ps(split + 2 * g), w2).Apply(q);
        _mm_store_ps(p, _mm_movelh_ps(q.Y0, q.Y1));
        _mm_store_ps(p + 4, _mm_movelh_ps(q.Y2, q.Y3));
        _mm_store_ps(p + 8, _mm_movehl_ps(q.Y1, q.Y0));
        _mm_store_ps(p + 12, _mm_movehl_ps(q.Y3, q.Y2));
    }
}

inline Quad LoadQuad(const float* v, uint32_t j, uint32_t l) {
    return Butterfly(_mm_load_ps(v + 2 * j), _mm_load_ps(v + 2 * (j + l)),
                     _mm_load_ps(v + 2 * (j + 2 * l)), _mm_load_ps(v + 2 * (j + 3 * l)));
}
inline void StoreQuad(float* v, uint32_t j, uint32_t l, const Quad& q) {
    _mm_store_ps(v + 2 * j, q.Y0);
    _mm_store_ps(v + 2 * (j + l), q.Y1);
    _mm_store_ps(v + 2 * (j + 2 * l), q.Y2);
    _mm_store_ps(v + 2 * (j + 3 * l), q.Y3);
}

// A stage of l >= 4: one set of factors per group, two values of the group per pass.
template <class Ops>
void Stage(float* v, const float* split, uint32_t n, uint32_t l) {
    const uint32_t m = 4 * l;
    for (uint32_t j = 0; j < l; j += 2) {
        StoreQuad(v, j, l, LoadQuad(v, j, l));
    }
    for (uint32_t g = 1; g * m < n; ++g) {
        const __m128 half = LoadPairTwice(split + 2 * (g / 2));
        const GroupFactors<Ops> f(LoadPairTwice(split + 2 * g), g % 2 == 0 ? half : TimesJ(half));
        for (uint32_t j = g * m; j < g * m + l; j += 2) {
            Quad q = LoadQuad(v, j, l);
            f.Apply(q);
            StoreQuad(v, j, l, q);
        }
    }
}

template <class Ops>
void ComplexFft(float* v, const float* split, uint32_t scalars) {
    const uint32_t n = scalars / 2;
    FirstStage<Ops>(v, split, n);
    uint32_t l = 4;
    for (; 2 * l < n; l *= 4) {
        Stage<Ops>(v, split, n, l);
    }
    if (l < n) {
        // log2 N odd: a last radix-2 pass without factors.
        for (uint32_t j = 0; j < l; j += 2) {
            const __m128 a = _mm_load_ps(v + 2 * j), b = _mm_load_ps(v + 2 * (j + l));
            _mm_store_ps(v + 2 * j, _mm_add_ps(a, b));
            _mm_store_ps(v + 2 * (j + l), _mm_sub_ps(a, b));
        }
    }
}

} // namespace fft_simd
