// The complex and real transforms of every variant against a direct DFT in double precision.
#include "dsp/cpu_features.h"
#include "dsp/fft_kernels.h"
#include "dsp/fft_table_cache.h"

#include "tests/dsp_fft/support/fft_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>

namespace {

// Arguments are the work buffer, transformed in place, the split table and the number of reals in
// the buffer, which is 2N for N complex values.
template <typename Real>
using ComplexFftFunction = void (*)(Real*, const Real*, uint32_t);
// Arguments are the work buffer, a scratch buffer, the twiddle table and the number of packed
// complex values, N/2 for N real samples. The count is in other units than for the complex
// transform.
template <typename Real>
using RealFftFunction = void (*)(Real*, Real*, const Real*, uint32_t);

// One implementation under test: the name goes into failure traces, and Needs holds the CPU
// feature bits without which Run must not be called.
template <typename Function>
struct Variant {
    std::string Name;
    CpuFeatures Needs;
    Function Run;
};

template <typename Real>
std::vector<Variant<ComplexFftFunction<Real>>> ComplexFftVariants() {
    // The lists differ in length by precision: double has the portable transform alone. Needs = 0
    // lets the portable entry run on every CPU, so no precision goes untested.
    if constexpr (std::is_same_v<Real, float>) {
        return {{"portable", 0, kFftF32PortableKernels.ComplexFft},
                {"sse", CPU_SSE, fft_sse::ComplexFft},
                {"sse3", CPU_SSE | CPU_SSE3, fft_sse3::ComplexFft}};
    } else {
        return {{"portable", 0, kFftF64PortableKernels.ComplexFft}};
    }
}

template <typename Real>
std::vector<Variant<RealFftFunction<Real>>> RealFftVariants() {
    if constexpr (std::is_same_v<Real, float>) {
        return {{"portable", 0, kFftF32PortableKernels.RealFft},
                {"sse", CPU_SSE, fft_sse::RealFft}};
    } else {
        return {{"portable", 0, kFftF64PortableKernels.RealFft}};
    }
}

template <typename Function>
bool Runs(const Variant<Function>& variant) {
    // Every needed bit must be present, not just one: a variant needing SSE and SSE3 is skipped on
    // a CPU that reports SSE alone. A plain non-zero test would also reject the portable entry,
    // whose mask is 0.
    return (GetCpuFeatures() & variant.Needs) == variant.Needs;
}

template <typename Real>
constexpr double kEpsilon = std::is_same_v<Real, float> ? FLT_EPSILON : DBL_EPSILON;

// A transform of inputs of norm ||x|| is accurate to a few epsilon times log2 N times ||x|| in
// every bin.
template <typename Real>
double Tolerance(uint32_t n, double norm) {
    // For float and N = 1024 this is 2 * 1.19e-7 * 10, about 2.4e-6 times the norm of the input.
    return 2 * kEpsilon<Real> * Log2(n) * norm;
}

double Norm(const std::vector<Complex>& x) {
    double sum = 0;
    for (const Complex& z : x) {
        // std::norm is the squared magnitude, so the root is taken once at the end: the single
        // value 3 + 4j adds 25 and gives 5.
        sum += std::norm(z);
    }
    return std::sqrt(sum);
}

// Rounds the input to the tested precision but keeps it in double, so that the reference DFT sees
// the very values the transform gets. Otherwise the rounding of the input would count as transform
// error.
template <typename Real>
std::vector<Complex> Rounded(const std::vector<Complex>& x) {
    std::vector<Complex> r;
    for (const Complex& z : x) {
        r.emplace_back(static_cast<Real>(z.real()), static_cast<Real>(z.imag()));
    }
    return r;
}

// Runs a complex transform over x placed in bit-reversed order; returns the N results.
template <typename Real>
std::vector<Complex> RunComplexFft(ComplexFftFunction<Real> fft, const std::vector<Complex>& x,
                                   const Real* split) {
    const auto n = static_cast<uint32_t>(x.size());
    std::vector<Real> work(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        // The transform expects its input already reordered. For N = 8, value 1 (001) goes to slot
        // 4 (100), that is to elements 8 and 9. The size must be a power of two, or the reversal
        // would not fill each slot once.
        const uint32_t p = 2 * ReverseBits(i, Log2(n));
        work[p] = static_cast<Real>(x[i].real());
        work[p + 1] = static_cast<Real>(x[i].imag());
    }
    fft(work.data(), split, 2 * n);
    std::vector<Complex> z(n);
    for (uint32_t k = 0; k < n; ++k) {
        z[k] = {work[2 * k], work[2 * k + 1]};
    }
    return z;
}

// Packs x_2m + j x_2m+1 in bit-reversed order, runs the real transform, returns R_0 .. R_(M-1).
template <typename Real>
std::vector<Complex> RunRealFft(RealFftFunction<Real> fft, const std::vector<double>& x,
                                const Real* twiddle) {
    const auto n = static_cast<uint32_t>(x.size()), m = n / 2;
    // The N/2 packed pairs fill only the first half of work; the rest starts as zeros.
    std::vector<Real> work(2 * n), scratch(n);
    for (uint32_t i = 0; i < m; ++i) {
        // The reversal runs over the N/2 pairs, not the N samples: for N = 16, samples 2 and 3
        // form pair 1 and land at elements 8 and 9.
        const uint32_t p = 2 * ReverseBits(i, Log2(m));
        work[p] = static_cast<Real>(x[2 * i]);
        work[p + 1] = static_cast<Real>(x[2 * i + 1]);
    }
    // The twiddle table is the one for N, although the count passed is N/2. The results are read
    // back from work, not from scratch.
    fft(work.data(), scratch.data(), twiddle, m);
    std::vector<Complex> r(m);
    for (uint32_t k = 0; k < m; ++k) {
        r[k] = {work[2 * k], work[2 * k + 1]};
    }
    return r;
}

// Carries no state; it exists so that each test below is instantiated for float and for double.
template <typename Real>
class FftTransformTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FftTransformTest, Precisions);

TYPED_TEST(FftTransformTest, ComplexTransformEqualsDirectDftForEverySize) {
    using Real = TypeParam;
    std::mt19937 rng(7);
    for (uint32_t n : TransformSizes()) {
        const Real* split = FftPrecisionTables<Real>::AcquireSplit(n);
        ASSERT_NE(split, nullptr);
        const auto x = Rounded<Real>(RandomComplex(n, rng));
        // The +1 selects the positive exponent. The reference covers only the bins it lists, so
        // the norm check further down is what takes in the others.
        const DftSample reference = SampledDft(x, +1);
        const double tolerance = Tolerance<Real>(n, Norm(x));
        for (const auto& variant : ComplexFftVariants<Real>()) {
            if (!Runs(variant)) {
                continue;
            }
            SCOPED_TRACE(variant.Name + " N=" + std::to_string(n));
            const auto z = RunComplexFft<Real>(variant.Run, x, split);
            double error = 0;
            for (size_t i = 0; i < reference.Bins.size(); ++i) {
                error = std::max(error, std::abs(z[reference.Bins[i]] - reference.Values[i]));
            }
            EXPECT_LE(error, tolerance);
            // Parseval: sum |Z_k|^2 = N sum |x_n|^2.
            EXPECT_NEAR(Norm(z) / std::sqrt(double(n)), Norm(x),
                        8 * kEpsilon<Real> * Log2(n) * Norm(x));
        }
        // Pairs with the acquire at the top of the loop. The ASSERT there may leave early because
        // a null table counts no holder.
        FftPrecisionTables<Real>::ReleaseSplit(n);
    }
}

TYPED_TEST(FftTransformTest, ComplexTransformOfEightValuesHasThePositiveExponent) {
    using Real = TypeParam;
    // The split table of N = 8: e^(j 0) and e^(j pi / 4), below the cache's smallest size.
    const Real r = static_cast<Real>(std::sqrt(0.5));
    const Real split[] = {1, 0, r, r};
    std::vector<Complex> impulse(8), rotation(8);
    impulse[0] = 1;
    for (uint32_t i = 0; i < 8; ++i) {
        rotation[i] = std::polar(1.0, 2 * std::numbers::pi * i / 8);
    }
    for (const auto& variant : ComplexFftVariants<Real>()) {
        if (!Runs(variant)) {
            continue;
        }
        SCOPED_TRACE(variant.Name);
        for (const Complex& z : RunComplexFft<Real>(variant.Run, impulse, split)) {
            // An impulse at index 0 reaches each bin with factor 1, and the other terms are zeros,
            // so the result is exact and needs no tolerance.
            EXPECT_EQ(z, Complex(1, 0));
        }
        const auto z = RunComplexFft<Real>(variant.Run, rotation, split);
        for (uint32_t k = 0; k < 8; ++k) {
            // Value i times e^(+j 2 pi i k / 8) sums e^(j 2 pi i (k + 1) / 8), which is 8 for k =
            // 7 and 0 elsewhere. With a negative exponent the peak would be in bin 1.
            EXPECT_NEAR(std::abs(z[k] - Complex(k == 7 ? 8 : 0, 0)), 0, 1e-5) << k;
        }
    }
}

TYPED_TEST(FftTransformTest, RealTransformGivesTheSingleSidedSpectrum) {
    using Real = TypeParam;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-1, 1);
    for (uint32_t n : TransformSizes()) {
        const Real* twiddle = FftPrecisionTables<Real>::AcquireTwiddle(n);
        ASSERT_NE(twiddle, nullptr);
        std::vector<double> x(n);
        std::vector<Complex> xc(n);
        for (uint32_t i = 0; i < n; ++i) {
            x[i] = static_cast<Real>(value(rng));
            xc[i] = x[i];
        }
        // The real transform uses the negative exponent, the opposite of the complex one.
        DftSample reference = SampledDft(xc, -1);
        for (size_t i = 0; i < reference.Bins.size(); ++i) {
            // The upper half of a real signal's spectrum mirrors the lower, so the single-sided
            // form doubles each bin but DC, which has no mirror image.
            reference.Values[i] *= reference.Bins[i] == 0 ? 1 : 2;
        }
        // The twiddle table's angle is a running sum, whose error grows with N: in double
        // precision that, not the transform, bounds the accuracy of large sizes.
        const double twiddleError = std::is_same_v<Real, double> ? 8 * DBL_EPSILON * n : 0;
        const double tolerance = 2 * Tolerance<Real>(n, Norm(xc)) + twiddleError * Norm(xc);
        for (const auto& variant : RealFftVariants<Real>()) {
            if (!Runs(variant)) {
                continue;
            }
            SCOPED_TRACE(variant.Name + " N=" + std::to_string(n));
            const auto r = RunRealFft<Real>(variant.Run, x, twiddle);
            // Bin 0 is the plain sum of real samples. Its imaginary part must be exactly 0 and may
            // not be used to carry the bin at N/2.
            EXPECT_EQ(r[0].imag(), 0);
            double error = 0;
            for (size_t i = 0; i < reference.Bins.size(); ++i) {
                // Only bins 0 to N/2 - 1 are returned; reference bins above that have no result to
                // compare.
                if (reference.Bins[i] < n / 2) {
                    error = std::max(error, std::abs(r[reference.Bins[i]] - reference.Values[i]));
                }
            }
            EXPECT_LE(error, tolerance);
        }
        FftPrecisionTables<Real>::ReleaseTwiddle(n);
    }
}

// A cosine at bin k0 gives (N, 0) there, a sine at N/4 gives (0, -N) in the middle bin, and a
// constant gives (N, 0) at DC; every other bin is 0.
TYPED_TEST(FftTransformTest, RealTransformOfPureTones) {
    using Real = TypeParam;
    struct Tone {
        const char* Name;
        uint32_t Bin;
        Complex Value;
        // A plain function pointer is enough because the lambdas below capture nothing.
        double (*Sample)(uint32_t i, uint32_t n);
    };
    for (uint32_t n : {16u, 1024u}) {
        const Real* twiddle = FftPrecisionTables<Real>::AcquireTwiddle(n);
        // The values include the single-sided doubling: a unit cosine has N/2 in its bin, doubled
        // to N, and a unit sine has -jN/2, doubled to -jN. The constant sits at DC and is not
        // doubled, yet its sum is already N. At N = 16 the bins are 3, 4 and 0, so they stay
        // distinct.
        const Tone tones[] = {
            {"cosine",
             3,
             {double(n), 0},
             [](uint32_t i, uint32_t n) { return std::cos(2 * std::numbers::pi * 3 * i / n); }},
            {"sine",
             n / 4,
             {0, -double(n)},
             [](uint32_t i, uint32_t) { return std::sin(std::numbers::pi / 2 * i); }},
            {"constant", 0, {double(n), 0}, [](uint32_t, uint32_t) { return 1.0; }},
        };
        for (const Tone& tone : tones) {
            std::vector<double> x(n);
            for (uint32_t i = 0; i < n; ++i) {
                x[i] = tone.Sample(i, n);
            }
            for (const auto& variant : RealFftVariants<Real>()) {
                if (!Runs(variant)) {
                    continue;
                }
                SCOPED_TRACE(variant.Name + " " + tone.Name + " N=" + std::to_string(n));
                const auto r = RunRealFft<Real>(variant.Run, x, twiddle);
                for (uint32_t k = 0; k < n / 2; ++k) {
                    const Complex expected = k == tone.Bin ? tone.Value : Complex(0, 0);
                    // The bound scales with the peak: for float and N = 1024 it is about 0.12
                    // against a peak of 1024.
                    EXPECT_NEAR(std::abs(r[k] - expected), 0, 1e3 * kEpsilon<Real> * n) << k;
                }
            }
        }
        FftPrecisionTables<Real>::ReleaseTwiddle(n);
    }
}

} // namespace
