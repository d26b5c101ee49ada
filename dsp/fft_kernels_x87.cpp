// Portable variants: every product and sum in double precision (the precision the x87 unit
// works at), each value rounded once to the type of the buffer it is stored in.
#include "dsp/fft_kernels.h"
#include "dsp/fft_kernels_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

struct Complex {
    double Re;
    double Im;
};

Complex operator+(Complex a, Complex b) {
    return {a.Re + b.Re, a.Im + b.Im};
}
Complex operator-(Complex a, Complex b) {
    return {a.Re - b.Re, a.Im - b.Im};
}
Complex operator*(Complex a, Complex w) {
    return {a.Re * w.Re - a.Im * w.Im, a.Re * w.Im + a.Im * w.Re};
}
Complex TimesJ(Complex a) {
    return {-a.Im, a.Re};
}

template <typename Real>
Complex Load(const Real* values, uint32_t k) {
    return {values[2 * k], values[2 * k + 1]};
}
template <typename Real>
void Store(Real* values, uint32_t k, Complex z) {
    values[2 * k] = static_cast<Real>(z.Re);
    values[2 * k + 1] = static_cast<Real>(z.Im);
}

// ---- Complex transform ----

struct GroupFactors {
    Complex W1, W2, W3;
};

// w1 = W_g, w2 = w1^2 (W_(g/2), or j W_((g-1)/2) for odd g), w3 = w1^3 from w1 and w2.
template <typename Real>
GroupFactors FactorsOfGroup(const Real* split, uint32_t g) {
    const Complex w1 = Load(split, g);
    const Complex half = Load(split, g / 2);
    const Complex w2 = g % 2 == 0 ? half : TimesJ(half);
    const Complex w3 = {w1.Re - 2 * w2.Im * w1.Im, 2 * w2.Im * w1.Re - w1.Im};
    return {w1, w2, w3};
}

template <bool kWithFactors, typename Real>
void Butterfly4(Real* v, uint32_t j, uint32_t l, const GroupFactors& f) {
    const Complex a = Load(v, j);
    const Complex b = Load(v, j + l);
    const Complex c = Load(v, j + 2 * l);
    const Complex d = Load(v, j + 3 * l);
    const Complex x0 = a + b, x1 = a - b, x2 = c + d, x3 = c - d;
    Complex y1 = x1 + TimesJ(x3), y2 = x0 - x2, y3 = x1 - TimesJ(x3);
    if constexpr (kWithFactors) {
        y1 = y1 * f.W1;
        y2 = y2 * f.W2;
        y3 = y3 * f.W3;
    }
    Store(v, j, x0 + x2);
    Store(v, j + l, y1);
    Store(v, j + 2 * l, y2);
    Store(v, j + 3 * l, y3);
}

template <typename Real>
void RadixFourStage(Real* v, const Real* split, uint32_t n, uint32_t l) {
    const uint32_t m = 4 * l;
    for (uint32_t j = 0; j < l; ++j) {
        Butterfly4<false>(v, j, l, {});
    }
    for (uint32_t g = 1; g * m < n; ++g) {
        const GroupFactors f = FactorsOfGroup(split, g);
        for (uint32_t j = g * m; j < g * m + l; ++j) {
            Butterfly4<true>(v, j, l, f);
        }
    }
}

// ---- Real transform ----

struct One {
    Complex operator()(Complex z) const { return z; }
};
struct MinusJ {
    Complex operator()(Complex z) const { return {z.Im, -z.Re}; }
};
struct Twiddle {
    Complex W;
    Complex operator()(Complex z) const { return z * W; }
};

// Pair k of the twiddle table, e^(-j 2 pi k / N), stored imaginary part first.
template <typename Real>
Complex TwiddlePair(const Real* twiddle, uint32_t k) {
    return {twiddle[2 * k + 1], twiddle[2 * k]};
}

// One butterfly of an interleaved stage: the values E, O of half X at p, p + 1 and of half Y
// at q, q + 1 become X_k, Y_k at p, p + 1 and X_(k+L), Y_(k+L) at q, q + 1.
template <typename Real, typename Factor>
void InterleavedButterfly(Real* v, uint32_t p, uint32_t q, Factor factor) {
    const Complex ex = Load(v, p), ox = factor(Load(v, p + 1));
    const Complex ey = Load(v, q), oy = factor(Load(v, q + 1));
    Store(v, p, ex + ox);
    Store(v, p + 1, ey + oy);
    Store(v, q, ex - ox);
    Store(v, q + 1, ey - oy);
}

// R_0 from Z_0, R_k and R_(M-k) from Z_k and Z_(M-k), and R_(M/2) = 2 conj Z_(M/2).
template <typename Real>
void SplitRealBins(Real* v, const Real* scratch, const Real* twiddle, uint32_t m) {
    const Complex z0 = Load(v, 0);
    Store(v, 0, {z0.Re + z0.Im, 0});
    for (uint32_t k = 1; k < m / 2; ++k) {
        const Complex a = Load(v, k), b = Load(scratch, m / 2 - k);
        const double s = twiddle[2 * k], c = twiddle[2 * k + 1];
        const double sr = a.Re + b.Re, dr = a.Re - b.Re, si = a.Im + b.Im, di = a.Im - b.Im;
        Store(v, k, {sr + si * c + dr * s, di + si * s - dr * c});
        Store(v, m - k, {sr - si * c - dr * s, si * s - dr * c - di});
    }
    const Complex middle = Load(scratch, 0);
    Store(v, m / 2, {2 * middle.Re, -2 * middle.Im});
}

// ---- Windowing-in ----

template <typename Real, typename In>
const Real* WindowOfInput(const FftWorkspace<Real>& fft) {
    if constexpr (std::is_same_v<In, int16_t>) {
        return fft.WindowS16;
    } else if constexpr (std::is_same_v<In, int32_t>) {
        return fft.WindowS32;
    } else {
        return fft.WindowPlain;
    }
}

template <typename Real>
double Weight(const Real* window, uint32_t n, uint32_t size) {
    return n < size / 2 ? window[n] : window[size - 1 - n];
}

// ---- Outputs ----

template <typename Real>
double Power(const Real* bins, uint32_t k) {
    const double re = bins[2 * k], im = bins[2 * k + 1];
    return re * re + im * im;
}

double FastDb(float power) {
    const uint32_t bits = FloatBits(power);
    return (FastLog2Exponent(bits) + static_cast<double>(FastLog2Mantissa(bits))) *
           static_cast<double>(Log2DbScale);
}

// The 16-bit floor: the float floor rounded to whole dB, the integer one's low 16 bits.
int32_t WholeDbFloor(float floor) {
    return static_cast<int32_t>(std::nearbyint(floor));
}
int32_t WholeDbFloor(int32_t floor) {
    return static_cast<int16_t>(floor);
}

template <typename Real>
void ComplexFft(Real* work, const Real* split, uint32_t scalars) {
    const uint32_t n = scalars / 2;
    uint32_t l = 1;
    if (n > 2) {
        do {
            RadixFourStage(work, split, n, l);
            l *= 4;
        } while (2 * l < n);
    }
    if (l < n) {
        // log2 N odd: a last radix-2 pass without factors.
        for (uint32_t j = 0; j < l; ++j) {
            const Complex a = Load(work, j), b = Load(work, j + l);
            Store(work, j, a + b);
            Store(work, j + l, a - b);
        }
    }
}

template <typename Real>
void RealFft(Real* work, Real* scratch, const Real* twiddle, uint32_t m) {
    // The first two stages need only the factors 1 and -j.
    for (uint32_t b = 0; b < m; b += 4) {
        InterleavedButterfly(work, b, b + 2, One{});
    }
    for (uint32_t b = 0; b < m; b += 8) {
        InterleavedButterfly(work, b, b + 4, One{});
        InterleavedButterfly(work, b + 2, b + 6, MinusJ{});
    }
    for (uint32_t l = 4; 2 * l < m; l *= 2) {
        const uint32_t stride = m / l; // pair k * stride is e^(-j 2 pi k / (2L))
        for (uint32_t b = 0; b < m; b += 4 * l) {
            for (uint32_t k = 0; k < l; ++k) {
                InterleavedButterfly(work, b + 2 * k, b + 2 * l + 2 * k,
                                     Twiddle{TwiddlePair(twiddle, k * stride)});
            }
        }
    }
    // The M/2-point transforms of the even and the odd values, E_k at 2k and O_k at 2k + 1,
    // combine into Z_k (work value k) and Z_(k+M/2) (scratch value k).
    for (uint32_t k = 0; k < m / 2; ++k) {
        const Complex e = Load(work, 2 * k);
        const Complex o = Load(work, 2 * k + 1) * TwiddlePair(twiddle, 2 * k);
        Store(work, k, e + o);
        Store(scratch, k, e - o);
    }
    SplitRealBins(work, scratch, twiddle, m);
}

template <typename Real, typename In>
void WindowComplex(const FftWorkspace<Real>& fft, const In* in) {
    const Real* window = WindowOfInput<Real, In>(fft);
    ForEachWindowingPass(fft.Size, [&](uint32_t i) {
        for (uint32_t n = i; n < i + 4; ++n) {
            const double w = Weight(window, n, fft.Size);
            Real* out = fft.WorkBuffer + fft.FullBitReversal[n];
            out[0] = static_cast<Real>(in[2 * n] * w);
            out[1] = static_cast<Real>(in[2 * n + 1] * w);
        }
    });
}

template <typename Real, typename In>
void WindowReal(const FftWorkspace<Real>& fft, const In* in) {
    const Real* window = WindowOfInput<Real, In>(fft);
    ForEachWindowingPass(fft.Size, [&](uint32_t i) {
        for (uint32_t n = i; n < i + 4; n += 2) {
            Real* out = fft.WorkBuffer + fft.HalfBitReversal[n / 2];
            out[0] = static_cast<Real>(in[n] * Weight(window, n, fft.Size));
            out[1] = static_cast<Real>(in[n + 1] * Weight(window, n + 1, fft.Size));
        }
    });
}

template <typename Real>
void OutputDb16(int16_t* out, const Real* bins, uint32_t count,
                typename FftFloorOf<Real>::Type floor) {
    const int32_t lowest = WholeDbFloor(floor);
    for (uint32_t k = 0; k < count; ++k) {
        // |dB| < 389 for every bit pattern of the power, so the conversion is exact.
        const auto db =
            static_cast<int32_t>(std::nearbyint(FastDb(static_cast<float>(Power(bins, k)))));
        out[k] = static_cast<int16_t>(std::max(std::min(db, 0), lowest));
    }
}

template <typename Real>
void OutputDb(float* out, const Real* bins, uint32_t count, typename FftFloorOf<Real>::Type floor) {
    for (uint32_t k = 0; k < count; ++k) {
        float power = static_cast<float>(Power(bins, k));
        if (std::is_same_v<Real, float> && power < kFftMinPower) {
            power = kFftMinPower;
        }
        const double db = std::min(FastDb(power), 0.0);
        out[k] = static_cast<float>(std::max(db, static_cast<double>(floor)));
    }
}

template <typename Real>
void OutputPower(float* out, const Real* bins, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        out[k] = static_cast<float>(Power(bins, k));
    }
}

template <typename Real>
void OutputComplex(float* out, const Real* bins, uint32_t count) {
    if constexpr (std::is_same_v<Real, float>) {
        std::memcpy(out, bins, 2 * sizeof(float) * count);
    } else {
        for (uint32_t i = 0; i < 2 * count; ++i) {
            out[i] = static_cast<float>(bins[i]);
        }
    }
}

template <typename Real>
constexpr FftKernelTable<Real> PortableKernels() {
    return {
        &ComplexFft<Real>,
        &RealFft<Real>,
        &WindowComplex<Real, int16_t>,
        &WindowComplex<Real, int32_t>,
        &WindowComplex<Real, float>,
        &WindowComplex<Real, double>,
        &WindowReal<Real, int16_t>,
        &WindowReal<Real, int32_t>,
        &WindowReal<Real, float>,
        &WindowReal<Real, double>,
        &OutputDb16<Real>,
        &OutputDb<Real>,
        &OutputPower<Real>,
        &OutputComplex<Real>,
    };
}

} // namespace

const FftF32KernelTable kFftF32PortableKernels = PortableKernels<float>();
const FftF64KernelTable kFftF64PortableKernels = PortableKernels<double>();

constinit FftF32KernelTable FftF32Kernels = PortableKernels<float>();
constinit FftF64KernelTable FftF64Kernels = PortableKernels<double>();
