// A scalar model of the float FIR kernels, written straight from their definition: it keeps
// its own history and, for every output, lists the terms (coefficient, history value) in
// history order. Each variant's summation order and conversion is then applied to those terms,
// so a kernel can be checked bit for bit against the model of its own arithmetic.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/fir_f32_kernels.h"

struct OutputTerms {
    std::vector<float> Coef;    // per history position k
    std::vector<float> History; // per position k, Channels values
};

class KernelModel {
public:
    KernelModel(const std::vector<double>& taps, uint32_t interpolation, uint32_t decimation,
                uint32_t channels)
        : L(interpolation), M(decimation), C(channels), N(static_cast<uint32_t>(taps.size())) {
        for (double h : taps) {
            H.push_back(static_cast<float>(h));
        }
        P = N / L + 1;
        Cycle = L >= 2 ? P : N;
        Terms = L >= 2 ? (P + 3) / 4 * 4 : N;
        Hist.assign(size_t(Terms) * C, 0.0f);
        Pos = Cycle - 1;
    }

    // Items already converted to float, C values each; returns the terms of every output.
    std::vector<OutputTerms> Feed(const std::vector<float>& items) {
        std::vector<OutputTerms> outputs;
        for (size_t i = 0; i + C <= items.size(); i += C) {
            for (uint32_t ch = 0; ch < C; ++ch) {
                Hist[size_t(Cycle - 1 - Pos) * C + ch] = items[i + ch];
            }
            const uint32_t start = Pos;
            Pos = Pos == 0 ? Cycle - 1 : Pos - 1;
            if (L >= 2) {
                for (; Phase < L; Phase += M) {
                    outputs.push_back(Emit(start));
                }
                Phase -= L;
            } else if (Countdown == 0) {
                Countdown = M - 1;
                outputs.push_back(Emit(start));
            } else {
                --Countdown;
            }
        }
        return outputs;
    }

private:
    // Plain: c[start + k] = h[(start + k) mod N]. Polyphase: branch phi holds h[phi + tL] at
    // P - 1 - t and is stored twice; positions from P on have a zero history entry.
    float Coefficient(uint32_t start, uint32_t k) const {
        if (L < 2) {
            return H[(start + k) % N];
        }
        if (k >= P) {
            return 0.0f;
        }
        const size_t index = Phase + size_t(P - 1 - (start + k) % P) * L;
        return index < N ? H[index] : 0.0f;
    }

    OutputTerms Emit(uint32_t start) const {
        OutputTerms t;
        for (uint32_t k = 0; k < Terms; ++k) {
            t.Coef.push_back(Coefficient(start, k));
        }
        t.History = Hist;
        return t;
    }

    uint32_t L, M, C, N;
    std::vector<float> H;
    uint32_t P = 0, Cycle = 0, Terms = 0;
    std::vector<float> Hist;
    uint32_t Pos = 0;
    uint32_t Countdown = 0;
    uint32_t Phase = 0;
};

// One running double sum, blocks of four from the top of the history down.
inline double SumX87(const OutputTerms& t, uint32_t ch, uint32_t channels) {
    double sum = 0.0;
    for (size_t block = t.Coef.size(); block != 0;) {
        block -= 4;
        for (size_t k = block; k < block + 4; ++k) {
            sum += double(t.Coef[k]) * double(t.History[k * channels + ch]);
        }
    }
    return sum;
}

// Single-precision partial sums s[j] of the positions k with k mod 4 = j, blocks from the top.
inline std::array<float, 4> LaneSums(const OutputTerms& t, uint32_t ch, uint32_t channels) {
    std::array<float, 4> s{};
    for (size_t block = t.Coef.size(); block != 0;) {
        block -= 4;
        for (size_t j = 0; j < 4; ++j) {
            const float product = t.Coef[block + j] * t.History[(block + j) * channels + ch];
            s[j] = s[j] + product;
        }
    }
    return s;
}

// Two-channel 3DNow!: a sum of the even and one of the odd positions, blocks from the top.
inline float SumEvenOdd(const OutputTerms& t, uint32_t ch) {
    float even = 0.0f, odd = 0.0f;
    for (size_t block = t.Coef.size(); block != 0;) {
        block -= 4;
        for (size_t j = 0; j < 4; ++j) {
            const float product = t.Coef[block + j] * t.History[(block + j) * 2 + ch];
            (j % 2 == 0 ? even : odd) += product;
        }
    }
    return even + odd;
}

// The sum a variant's kernel forms for one channel of one output.
inline double VariantSum(FirKernelVariant variant, const OutputTerms& t, uint32_t ch,
                         uint32_t channels) {
    if (variant == FirKernelVariant::X87) {
        return SumX87(t, ch, channels);
    }
    if (channels == 2 && variant != FirKernelVariant::Sse) {
        return SumEvenOdd(t, ch);
    }
    const std::array<float, 4> s = LaneSums(t, ch, channels);
    if (variant == FirKernelVariant::Sse3) {
        return (s[0] + s[1]) + (s[2] + s[3]);
    }
    return (s[0] + s[2]) + (s[1] + s[3]);
}

inline bool Truncates(FirKernelVariant variant) {
    return variant == FirKernelVariant::Amd3DNow || variant == FirKernelVariant::Amd3DNowExt;
}

template <class T>
T SaturatedInteger(double x, bool towardZero) {
    if (!(x > std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    if (x >= std::numeric_limits<T>::max()) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(towardZero ? std::trunc(x) : std::nearbyint(x));
}

// The output item a variant writes for a sum.
template <class Out>
Out ConvertSum(double sum, bool towardZero) {
    if constexpr (std::is_same_v<Out, float>) {
        return static_cast<float>(sum);
    } else {
        return SaturatedInteger<Out>(sum, towardZero);
    }
}
