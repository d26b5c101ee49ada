// The portable kernels, modelled on the floating-point unit at double precision: products of two
// singles are exact in double and one running sum per channel collects them, in blocks of four
// taken from the top of the history down. They cover every group of both classes and are what
// the tables hold until the selectors run.
#include <array>
#include <limits>

#include "dsp/fir_f32_kernel_loops.h"

namespace {

// To the nearest integer, ties to even, then saturated to T; NaN gives T's minimum.
template <class T>
T RoundSaturated(double x) {
    constexpr double lo = std::numeric_limits<T>::min();
    constexpr double hi = std::numeric_limits<T>::max();
    if (!(x > lo)) {
        return std::numeric_limits<T>::min();
    }
    if (x >= hi) {
        return std::numeric_limits<T>::max();
    }
    // Within (lo, hi) adding 1.5 * 2^52 leaves no fraction bits: the sum is rounded to an
    // integer in the default rounding mode, and subtracting the constant again is exact.
    constexpr double kRoundShift = 6755399441055744.0;
    return static_cast<T>((x + kRoundShift) - kRoundShift);
}

template <uint32_t C>
struct X87Arith {
    static constexpr uint32_t Channels = C;
    using Sum = std::array<double, C>;

    static void Load(const float* in, float* element) { CopyFloats<C>(in, element); }
    template <class Integer>
    static void Load(const Integer* in, float* element) {
        for (uint32_t ch = 0; ch < C; ++ch) {
            element[ch] = static_cast<float>(in[ch]);
        }
    }

    // Two channels read the first coefficient of each pair for both.
    static Sum Dot(const float* coef, const float* history, uint32_t n) {
        Sum sum{};
        for (uint32_t block = n; block != 0;) {
            block -= 4;
            for (uint32_t k = block; k < block + 4; ++k) {
                const double c = coef[size_t(k) * C];
                for (uint32_t ch = 0; ch < C; ++ch) {
                    sum[ch] += c * static_cast<double>(history[size_t(k) * C + ch]);
                }
            }
        }
        return sum;
    }

    static void Store(float* out, const Sum& sum) {
        for (uint32_t ch = 0; ch < C; ++ch) {
            out[ch] = static_cast<float>(sum[ch]);
        }
    }
    template <class Integer>
    static void Store(Integer* out, const Sum& sum) {
        for (uint32_t ch = 0; ch < C; ++ch) {
            out[ch] = RoundSaturated<Integer>(sum[ch]);
        }
    }

    static void Leave() {}
};

constexpr FirKernelTable kMono = MakeFirKernelTable<FirKernelEntries<X87Arith<1>>>();
constexpr FirKernelTable kStereo = MakeFirKernelTable<FirKernelEntries<X87Arith<2>>>();

} // namespace

constinit const FirKernelTable FirF32KernelsX87 = kMono;
constinit const FirKernelTable FirF32x2KernelsX87 = kStereo;

constinit FirKernelTable FirF32KernelTable = kMono;
constinit FirKernelTable FirF32x2KernelTable = kStereo;
