// TFFT_F32 and TFFT_F64: settings, the forms and orders of their spectra, scaling, windows and
// failures.
#include "dsp/fft_f32.h"
#include "dsp/fft_f64.h"
#include "dsp/fft_table_cache.h"

#include "tests/dsp_fft/support/fft_test_support.h"
#include "tests/dsp_fft/support/kernel_variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Stored before a call to tell apart calls that write the last error (0 on success, 87 or 8 on
// failure in these tests) from those that must leave it alone.
constexpr DWORD kUntouched = 12345; // a last error no operation sets

// Each TYPED_TEST body below is compiled and run twice, with TypeParam float and double. What
// differs by precision has to be chosen from that type inside the body.
template <typename Real>
class FftSpectrumTest : public ::testing::Test {
protected:
    // Runs before each test body, so the library is set up before the first TFFT is built, even
    // when a test is run alone.
    void SetUp() override { InitDspLibraryOnce(); }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FftSpectrumTest, Precisions);

// Returns the first index when several elements share the maximum, and 0 for an empty vector.
template <typename T>
size_t MaxIndex(const std::vector<T>& v) {
    return std::max_element(v.begin(), v.end()) - v.begin();
}

// N complex samples of amplitude 1 at frequency `bin` (in bins, may be fractional).
std::vector<float> ComplexTone(uint32_t n, double bin) {
    // Samples are interleaved as real, imaginary. With n = 4 and bin = 1 the pairs are (1, 0), (0,
    // 1), (-1, 0), (0, -1), up to rounding.
    std::vector<float> x(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        const double angle = 2 * std::numbers::pi * bin * i / n;
        x[2 * i] = static_cast<float>(std::cos(angle));
        x[2 * i + 1] = static_cast<float>(std::sin(angle));
    }
    return x;
}

TYPED_TEST(FftSpectrumTest, DefaultsAndSetters) {
    TFFT<TypeParam> fft;
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(fft.GetSize(), 128u);
    EXPECT_EQ(fft.GetWindow(), 4u);
    EXPECT_EQ(fft.GetWindowParamA(), 0.16);
    EXPECT_EQ(fft.GetWindowParamB(), 0.4);
    EXPECT_EQ(fft.GetFloor(), -140);
    EXPECT_EQ(fft.GetInvert(), 0u);

    // Window types run from 0 to 12. The refused 13 must leave the 12 set just before in place,
    // not fall back to the default 4.
    EXPECT_TRUE(fft.SetWindow(12));
    EXPECT_FALSE(fft.SetWindow(13));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(fft.GetWindow(), 12u);

    // The magnitude may reach 0.5 and the sign is kept as given. The order of the list matters:
    // 0.25 comes last, and the loop of refused values below expects to find it still stored.
    for (double sigma : {0.5, -0.5, 0.25}) {
        EXPECT_TRUE(fft.SetWindowParamB(sigma)) << sigma;
        EXPECT_EQ(fft.GetWindowParamB(), sigma);
    }
    // NaN compares false with everything, so it is refused only if the range check is written to
    // fail on it. Clearing the last error on each turn proves that the 87 comes from this very
    // call.
    for (double sigma : {0.0, 0.6, -0.6, std::numeric_limits<double>::quiet_NaN()}) {
        SetLastError(0);
        EXPECT_FALSE(fft.SetWindowParamB(sigma)) << sigma;
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_EQ(fft.GetWindowParamB(), 0.25);
    }
    // Parameter A has no range of its own. Window 12 is in use here; with Blackman selected, a
    // value can still be refused because of the sum it gives, as a later test shows.
    EXPECT_TRUE(fft.SetWindowParamA(-3.5));
    EXPECT_EQ(fft.GetWindowParamA(), -3.5);

    // The floor is clamped to -320..-1 instead of being refused: -500 becomes -320, while 0 and
    // 100 become -1. The call succeeds even when it clamps, and it writes 0 to the last error.
    const std::pair<int32_t, int32_t> floors[] = {{-500, -320}, {0, -1}, {-200, -200}, {100, -1}};
    for (auto [requested, stored] : floors) {
        SetLastError(kUntouched);
        EXPECT_TRUE(fft.SetFloor(requested));
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(fft.GetFloor(), stored);
    }

    // A nonzero argument is stored as 1, so 7 reads back as 1. Unlike the other setters, this one
    // leaves the last error as it was.
    SetLastError(kUntouched);
    fft.SetInvert(7);
    EXPECT_EQ(fft.GetInvert(), 1u);
    fft.SetInvert(FALSE);
    EXPECT_EQ(fft.GetInvert(), 0u);
    EXPECT_EQ(GetLastError(), kUntouched);
}

TYPED_TEST(FftSpectrumTest, SizesOutsidePowersOfTwoFrom16To2To27AreRefused) {
    TFFT<TypeParam> fft;
    CountingAllocator heap;
    EXPECT_TRUE(fft.SetSize(128));
    EXPECT_EQ(heap.Count(), 0); // the same size changes nothing
    // The list mixes values that are no power of two (96, 100), powers below 16, powers above
    // 2^27, and the extremes 0 and 0xFFFFFFFF. Zero needs its own check, because the usual bit
    // test n & (n - 1) lets it pass as a power of two.
    for (uint32_t n : {96u, 0u, 1u, 2u, 4u, 8u, 100u, 1u << 28, 1u << 31, 0xFFFFFFFFu}) {
        SetLastError(0);
        EXPECT_FALSE(fft.SetSize(n)) << n;
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_EQ(fft.GetSize(), 128u);
    }
    // Refusal comes before any allocation, so a bad size costs nothing and cannot disturb the
    // object's current state.
    EXPECT_EQ(heap.Count(), 0);
    // 16 is the smallest size allowed. The last error still holds 87 from the refusals above, so
    // reading 0 shows that success writes it.
    for (uint32_t n : {16u, 65536u}) {
        EXPECT_TRUE(fft.SetSize(n));
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(fft.GetSize(), n);
    }
}

// Counts how many of the four tables of N are no longer held by anyone: each such acquire has
// to build its table anew.
int FreedTablesOf(uint32_t n) {
    // Six tables are asked for: two bit reversals that both precisions share, and a split and a
    // twiddle table for each precision. A table still held elsewhere is reused without allocating,
    // so the count is 6 less the number held. The matching releases below put the holder counts
    // back, which lets a test call this repeatedly without changing what it measures.
    CountingAllocator heap;
    FftTableCache::AcquireFullBitReversal(n);
    FftTableCache::AcquireHalfBitReversal(n);
    FftTableCache::AcquireSplitF32(n);
    FftTableCache::AcquireTwiddleF32(n);
    FftTableCache::AcquireSplitF64(n);
    FftTableCache::AcquireTwiddleF64(n);
    FftTableCache::ReleaseFullBitReversal(n);
    FftTableCache::ReleaseHalfBitReversal(n);
    FftTableCache::ReleaseSplitF32(n);
    FftTableCache::ReleaseTwiddleF32(n);
    FftTableCache::ReleaseSplitF64(n);
    FftTableCache::ReleaseTwiddleF64(n);
    return heap.Count();
}

TYPED_TEST(FftSpectrumTest, TablesAreHeldPerPathUntilTheSizeChanges) {
    auto* fft = new TFFT<TypeParam>;
    const std::vector<float> block(2 * 256, 0.5f);
    std::vector<float> out(256);
    // Neither construction nor choosing a size takes tables. The first transform of a path
    // acquires that path's pair, one reversal table and one table of the object's own precision.
    EXPECT_EQ(FreedTablesOf(128), 6);
    ASSERT_TRUE(fft->TransformComplexPower(out.data(), block.data()));
    EXPECT_EQ(FreedTablesOf(128), 4); // only the complex path's two
    ASSERT_TRUE(fft->TransformRealPower(out.data(), block.data()));
    EXPECT_EQ(FreedTablesOf(128), 2); // the other precision's two

    // Changing the size gives back both pairs of the old size at once, and nothing is taken for
    // 256 until the next transform.
    ASSERT_TRUE(fft->SetSize(256));
    EXPECT_EQ(FreedTablesOf(128), 6);
    ASSERT_TRUE(fft->TransformComplexPower(out.data(), block.data()));
    EXPECT_EQ(FreedTablesOf(256), 4);

    // The object lives on the heap because Release destroys it when the count reaches 0. The
    // pointer must not be used after that call; only the cache is examined.
    EXPECT_EQ(fft->AddRef(), 2u);
    EXPECT_EQ(fft->Release(), 1u);
    EXPECT_EQ(fft->Release(), 0u); // destroyed, and its tables given back
    EXPECT_EQ(FreedTablesOf(256), 6);
}

// A window whose sum vanishes in rounding cannot be normalised: the setting is refused.
TYPED_TEST(FftSpectrumTest, WindowsThatCannotBeNormalisedAreRefused) {
    TFFT<TypeParam> fft;
    const std::vector<float> block = ComplexTone(128, 10);
    std::vector<float> before(128), after(128);
    // The output before the refusal is kept as a reference. Comparing it exactly afterwards shows
    // that the working window was left intact, not just the parameter that the getter returns.
    ASSERT_TRUE(fft.TransformComplexPower(before.data(), block.data()));

    // Blackman weights are (1 - a)/2 - cos(x)/2 + a cos(2x)/2. Over N points with x = 2 pi i / (N
    // - 1), each cosine sums to 1 because the end point repeats the first. With a = 1 the total is
    // 0 - 0.5 + 0.5 = 0, and dividing by it is impossible.
    EXPECT_FALSE(fft.SetWindowParamA(1.0)); // Blackman with alpha 1 sums to zero
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(fft.GetWindowParamA(), 0.16);
    ASSERT_TRUE(fft.TransformComplexPower(after.data(), block.data()));
    EXPECT_EQ(after, before);

    // Stored while another window is in use, refused when Blackman is chosen.
    EXPECT_TRUE(fft.SetWindow(0));
    // The rectangular window does not use parameter A, so the value is stored unchecked against
    // Blackman. The conflict surfaces only when window 4 is selected, and then the selection fails
    // and window 0 stays.
    EXPECT_TRUE(fft.SetWindowParamA(1.0));
    EXPECT_FALSE(fft.SetWindow(4));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(fft.GetWindow(), 0u);

    // A Gaussian of sigma 0.001 underflows at 16 points but not at 128.
    EXPECT_TRUE(fft.SetWindow(7));
    // With an even N the samples nearest the centre lie 1/(sigma (N - 1)) standard deviations from
    // it. At 128 points, sigma 0.001 gives about 7.9, a tiny but nonzero weight. Sigma 1e-4 gives
    // about 79, and sigma 0.001 at 16 points gives about 67; both underflow to zero even in
    // double.
    EXPECT_FALSE(fft.SetWindowParamB(1e-4));
    EXPECT_TRUE(fft.SetWindowParamB(0.001));
    // A size refused because of its window keeps the old size of 128 and a working object. This
    // differs from a failed allocation, which leaves the size at 0.
    EXPECT_FALSE(fft.SetSize(16));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(fft.GetSize(), 128u);
    EXPECT_TRUE(fft.TransformComplexPower(after.data(), block.data()));
}

TYPED_TEST(FftSpectrumTest, RectangularDcReadsFullScaleAtTheCentre) {
    using Real = TypeParam;
    const uint32_t n = 128;
    // The vector starts zeroed, so only the real parts are set and the block is the constant 1 +
    // 0j. With 128 equal weights of 1/128, bin 0 comes out as exactly the full scale.
    std::vector<float> dc(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        dc[2 * i] = 1;
    }
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        // A named object, so that it lasts to the end of the loop body and the chosen kernels
        // serve every transform of this turn.
        SelectedVariant<Real> use(variant.Features);
        TFFT<Real> fft;
        ASSERT_TRUE(fft.SetWindow(0));
        std::vector<float> power(n), db(n), pairs(2 * n);
        std::vector<int16_t> whole(n);
        ASSERT_TRUE(fft.TransformComplexPower(power.data(), dc.data()));
        ASSERT_TRUE(fft.TransformComplexDb(db.data(), dc.data()));
        ASSERT_TRUE(fft.TransformComplexDb16(whole.data(), dc.data()));
        ASSERT_TRUE(fft.TransformComplexSpectrum(pairs.data(), dc.data()));
        for (uint32_t i = 0; i < n; ++i) {
            // Power and dB outputs are shifted, with DC at n/2 = 64, whereas the complex pairs
            // stay in natural order with DC at 0. The dB checks are much stricter than the power
            // check: a bin reads exactly -140 only if its power is at most about 1e-14.
            EXPECT_NEAR(power[i], i == n / 2 ? 1.0 : 0.0, 1e-6) << i;
            EXPECT_EQ(db[i], i == n / 2 ? 0.0f : -140.0f) << i;
            EXPECT_EQ(whole[i], i == n / 2 ? 0 : -140) << i;
            EXPECT_NEAR(pairs[2 * i], i == 0 ? 1.0 : 0.0, 1e-6) << i;
            EXPECT_NEAR(pairs[2 * i + 1], 0.0, 1e-6) << i;
        }
    }
}

// A complex tone of amplitude 1 centred on bin k0 reads power 1 whatever the window: at shifted
// position (k0 + N/2) mod N, mirrored to (N/2 - k0) mod N by inversion; in the complex form at
// k0, or (N - k0) mod N.
TYPED_TEST(FftSpectrumTest, ComplexTonePeaksAtItsBinForEveryWindow) {
    using Real = TypeParam;
    const uint32_t n = 256;
    for (const auto& variant : KernelVariants<Real>()) {
        SelectedVariant<Real> use(variant.Features);
        TFFT<Real> fft;
        ASSERT_TRUE(fft.SetSize(n));
        for (uint32_t window = 0; window < 13; ++window) {
            ASSERT_TRUE(fft.SetWindow(window));
            // Bin 0 and bin n/2 are their own mirror images in natural order, so they test the
            // modulo. Bin n - 3 stands for a negative frequency, -3.
            for (uint32_t k0 : {0u, 1u, 37u, n / 2, n - 3}) {
                for (BOOL invert : {FALSE, TRUE}) {
                    SCOPED_TRACE(variant.Name + " window " + std::to_string(window) + " bin " +
                                 std::to_string(k0) + (invert ? " inverted" : ""));
                    fft.SetInvert(invert);
                    const auto tone = ComplexTone(n, k0);
                    std::vector<float> power(n), pairs(2 * n);
                    ASSERT_TRUE(fft.TransformComplexPower(power.data(), tone.data()));
                    ASSERT_TRUE(fft.TransformComplexSpectrum(pairs.data(), tone.data()));
                    // Adding n undoes the unsigned wrap when k0 exceeds n/2. For k0 = 37 the peak
                    // is at 165, or 91 when inverted; for k0 = 253 it is at 125, or 128 - 253 +
                    // 256 = 131. In natural order 37 mirrors to 219.
                    const uint32_t shifted = invert ? (n / 2 - k0 + n) % n : (k0 + n / 2) % n;
                    const uint32_t natural = invert ? (n - k0) % n : k0;
                    EXPECT_EQ(MaxIndex(power), shifted);
                    // The power tolerance is twice that of the magnitude below, since squaring a
                    // value near 1 doubles its relative error.
                    EXPECT_NEAR(power[shifted], 1.0, 2e-5);
                    EXPECT_NEAR(std::hypot(pairs[2 * natural], pairs[2 * natural + 1]), 1.0, 1e-5);
                }
            }
        }
    }
}

TYPED_TEST(FftSpectrumTest, RealCosineReadsFullScaleAndInversionPutsDcLast) {
    using Real = TypeParam;
    const uint32_t n = 128, m = n / 2, k0 = 9;
    std::vector<double> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        // A constant of 0.5 plus a cosine of amplitude 1. The real spectrum is single-sided, so
        // bins above 0 are doubled and the cosine reads power 1, while DC is not doubled and reads
        // 0.5 squared, 0.25.
        x[i] = 0.5 + std::cos(2 * std::numbers::pi * k0 * i / n);
    }
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        SelectedVariant<Real> use(variant.Features);
        TFFT<Real> fft;
        ASSERT_TRUE(fft.SetWindow(0));
        std::vector<float> power(m), inverted(m), pairs(n);
        ASSERT_TRUE(fft.TransformRealPower(power.data(), x.data()));
        fft.SetInvert(TRUE);
        ASSERT_TRUE(fft.TransformRealPower(inverted.data(), x.data()));
        ASSERT_TRUE(fft.TransformRealSpectrum(pairs.data(), x.data()));
        for (uint32_t k = 0; k < m; ++k) {
            const double expected = k == 0 ? 0.25 : k == k0 ? 1.0 : 0.0;
            EXPECT_NEAR(power[k], expected, 1e-6) << k;
            // Inversion only moves values, so equality is exact. With m = 64, bin k goes to 63 -
            // k: DC to 63 and the cosine from 9 to 54. This is a plain reversal, unlike the
            // complex form, where bin 0 keeps its place.
            EXPECT_EQ(inverted[m - 1 - k], power[k]) << k;
        }
        // Reversal works on whole pairs, so the real part still comes before the imaginary part:
        // DC is at float index 126, and bin 9 at 108.
        EXPECT_NEAR(pairs[2 * (m - 1)], 0.5, 1e-7); // DC last, pairs kept whole
        EXPECT_NEAR(pairs[2 * (m - 1 - k0)], 1.0, 1e-6);
    }
}

TYPED_TEST(FftSpectrumTest, IntegerFullScaleReadsOne) {
    using Real = TypeParam;
    const uint32_t n = 128;
    TFFT<Real> fft;
    ASSERT_TRUE(fft.SetWindow(0));
    std::vector<int16_t> s16(2 * n);
    std::vector<int32_t> s32(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        // The minimum is used because only the negative end reaches full scale exactly: -32768 /
        // 32768 = -1. Squaring drops the sign, so the power is 1. The imaginary parts stay zero
        // from construction.
        s16[2 * i] = INT16_MIN;
        s32[2 * i] = INT32_MIN;
    }
    std::vector<float> power(n);
    ASSERT_TRUE(fft.TransformComplexPower(power.data(), s16.data()));
    EXPECT_FLOAT_EQ(power[n / 2], 1.0f);
    ASSERT_TRUE(fft.TransformComplexPower(power.data(), s32.data()));
    EXPECT_FLOAT_EQ(power[n / 2], 1.0f);

    // A 16-bit tone of amplitude 32767 centred on bin 5, default window: 0 dB there.
    ASSERT_TRUE(fft.SetWindow(4));
    const auto tone = ComplexTone(n, 5);
    for (uint32_t i = 0; i < 2 * n; ++i) {
        // An amplitude of 32767 keeps the rounded value inside int16, where 32768 would not fit.
        // The loss of 20 log10(32767/32768), about -0.0003 dB, disappears in the whole-number
        // output.
        s16[i] = static_cast<int16_t>(std::lround(32767 * tone[i]));
    }
    std::vector<int16_t> whole(n);
    ASSERT_TRUE(fft.TransformComplexDb16(whole.data(), s16.data()));
    EXPECT_EQ(whole[5 + n / 2], 0);
    // Position 40 is bin -24 in shifted order, far from the tone at position 69, so only side
    // lobes and the rounding noise of the samples are left there.
    EXPECT_LT(whole[40], -100);
}

TYPED_TEST(FftSpectrumTest, ZeroBlockGivesZeroPowerAndTheFloor) {
    using Real = TypeParam;
    const uint32_t n = 64;
    const std::vector<int16_t> zeros(2 * n, 0);
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        SelectedVariant<Real> use(variant.Features);
        TFFT<Real> fft;
        ASSERT_TRUE(fft.SetSize(n));
        // The -1 fill makes sure the zeros checked below were really written by the transform.
        std::vector<float> power(n, -1), db(n);
        std::vector<int16_t> whole(n);
        ASSERT_TRUE(fft.TransformComplexPower(power.data(), zeros.data()));
        ASSERT_TRUE(fft.TransformComplexDb(db.data(), zeros.data()));
        ASSERT_TRUE(fft.TransformComplexDb16(whole.data(), zeros.data()));
        // The logarithm of zero power is minus infinity, and the floor takes its place. The
        // comparisons are exact because a zero block gives no rounding error.
        EXPECT_EQ(power, std::vector<float>(n, 0.0f));
        EXPECT_EQ(db, std::vector<float>(n, -140.0f));
        EXPECT_EQ(whole, std::vector<int16_t>(n, -140));
        ASSERT_TRUE(fft.TransformRealPower(power.data(), zeros.data()));
        ASSERT_TRUE(fft.TransformRealDb16(whole.data(), zeros.data()));
        // The real path writes only n/2 values. The upper half still holds results of the complex
        // transforms above, so only the first half is compared.
        EXPECT_EQ(std::vector<float>(power.begin(), power.begin() + n / 2),
                  std::vector<float>(n / 2, 0.0f));
        EXPECT_EQ(std::vector<int16_t>(whole.begin(), whole.begin() + n / 2),
                  std::vector<int16_t>(n / 2, -140));
    }
}

// The same signal as int16, int32 (the 16-bit value in the upper half), float and double
// (scaled to full scale 1) gives the same spectra, bit for bit: the scale lives in the window.
TYPED_TEST(FftSpectrumTest, InputTypesAgreeAfterScaling) {
    using Real = TypeParam;
    const uint32_t n = 256;
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int16_t> s16(2 * n);
    std::vector<int32_t> s32(2 * n);
    std::vector<float> f32(2 * n);
    std::vector<double> f64(2 * n);
    for (uint32_t i = 0; i < 2 * n; ++i) {
        s16[i] = static_cast<int16_t>(value(rng));
        // Multiplying places the value in the upper half without shifting a negative number. The
        // extreme -32768 * 65536 is -2^31, which just fits in int32.
        s32[i] = s16[i] * 65536;
        // Dividing by a power of two is exact in float and double, so all four buffers carry the
        // same values: -16384 becomes -0.5. A scale that is a power of two likewise changes only
        // the exponents of the window, which is why bit equality can be demanded.
        f32[i] = s16[i] / 32768.0f;
        f64[i] = s16[i] / 32768.0;
    }
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        SelectedVariant<Real> use(variant.Features);
        TFFT<Real> fft;
        ASSERT_TRUE(fft.SetSize(n));
        // The real forms read the first n numbers of the same buffer as real samples. The
        // unwritten second half of the 16-bit result stays zero in each call, so the whole tuples
        // can be compared.
        auto spectra = [&](const auto* in) {
            std::vector<float> complexOut(2 * n), realOut(n), db(n);
            std::vector<int16_t> whole(n);
            fft.TransformComplexSpectrum(complexOut.data(), in);
            fft.TransformRealSpectrum(realOut.data(), in);
            fft.TransformComplexDb(db.data(), in);
            fft.TransformRealDb16(whole.data(), in);
            return std::make_tuple(complexOut, realOut, db, whole);
        };
        const auto reference = spectra(s16.data());
        EXPECT_EQ(spectra(s32.data()), reference);
        EXPECT_EQ(spectra(f32.data()), reference);
        EXPECT_EQ(spectra(f64.data()), reference);
    }
}

// The normalised Hann window of N points computed here from its formula.
std::vector<double> NormalisedHann(uint32_t n) {
    std::vector<double> w(n);
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The denominator n - 1 makes the window symmetric, with both end points at zero. It takes
        // n of at least 3, as with two points both weights would be zero and so would the sum used
        // as divisor below.
        w[i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / (n - 1)));
        sum += w[i];
    }
    for (double& v : w) {
        v /= sum;
    }
    return w;
}

// Complex and real spectra equal the DFT of the windowed block: X_k = sum w_n x_n e^(-j..),
// single-sided for real input.
TYPED_TEST(FftSpectrumTest, SpectraEqualTheDftOfTheWindowedBlock) {
    using Real = TypeParam;
    std::mt19937 rng(23);
    for (uint32_t n : {16u, 128u, 2048u}) {
        const auto w = NormalisedHann(n);
        const auto x = RandomComplex(n, rng);
        std::vector<float> in(2 * n), realIn(n);
        std::vector<Complex> windowed(n), windowedReal(n);
        for (uint32_t i = 0; i < n; ++i) {
            // The samples are rounded to float first, and the reference is built from those
            // rounded values. Otherwise the rounding of the input would count as an error of the
            // transform.
            in[2 * i] = static_cast<float>(x[i].real());
            in[2 * i + 1] = static_cast<float>(x[i].imag());
            realIn[i] = in[2 * i];
            windowed[i] = w[i] * Complex(in[2 * i], in[2 * i + 1]);
            windowedReal[i] = w[i] * realIn[i];
        }
        const auto expected = DirectDft(windowed, -1);
        const auto expectedReal = DirectDft(windowedReal, -1);
        for (const auto& variant : KernelVariants<Real>()) {
            SCOPED_TRACE(variant.Name + " N=" + std::to_string(n));
            SelectedVariant<Real> use(variant.Features);
            TFFT<Real> fft;
            ASSERT_TRUE(fft.SetSize(n));
            ASSERT_TRUE(fft.SetWindow(5));
            std::vector<float> pairs(2 * n), mirrored(2 * n), realPairs(n);
            ASSERT_TRUE(fft.TransformComplexSpectrum(pairs.data(), in.data()));
            ASSERT_TRUE(fft.TransformRealSpectrum(realPairs.data(), realIn.data()));
            fft.SetInvert(TRUE);
            ASSERT_TRUE(fft.TransformComplexSpectrum(mirrored.data(), in.data()));
            double error = 0;
            for (uint32_t k = 0; k < n; ++k) {
                // Inversion of the complex form sends bin k to n - k and leaves bin 0 where it is,
                // so the mirrored output is read back at that place and compared with the same
                // expected bin.
                const uint32_t mirror = (n - k) % n;
                error = std::max({error,
                                  std::abs(Complex(pairs[2 * k], pairs[2 * k + 1]) - expected[k]),
                                  std::abs(Complex(mirrored[2 * mirror], mirrored[2 * mirror + 1]) -
                                           expected[k])});
                // The real form holds n/2 pairs; going on to k = n/2 would read past the end of
                // realPairs. Each bin above 0 also carries its conjugate partner and is doubled,
                // while DC has no partner.
                if (k < n / 2) {
                    const Complex single =
                        k == 0 ? Complex(expectedReal[0].real(), 0) : 2.0 * expectedReal[k];
                    error = std::max(
                        error, std::abs(Complex(realPairs[2 * k], realPairs[2 * k + 1]) - single));
                }
            }
            // One bound covers the largest error of the plain, inverted and real spectra together.
            // It is absolute, measured against a full scale of 1.
            EXPECT_LE(error, 3e-7);
        }
    }
}

// A tone half-way between bins k0 and k0 + 1 reads, at both, the window's response half a bin
// off its centre: |sum w_n e^(j pi n / N)|^2 with the normalised window.
TYPED_TEST(FftSpectrumTest, HalfBinToneShowsTheWindowsScalloping) {
    using Real = TypeParam;
    const uint32_t n = 512, k0 = 20;
    struct Shape {
        uint32_t Type;
        double (*Weight)(double x); // x = 2 pi n / (N - 1)
    };
    // These formulas are independent of the library and need no normalising, since the response is
    // divided by the sum below. The Blackman factors 0.42, 0.5 and 0.08 follow from the default
    // parameter A of 0.16.
    const Shape shapes[] = {
        {0, [](double) { return 1.0; }},
        {4, [](double x) { return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x); }},
        {5, [](double x) { return 0.5 - 0.5 * std::cos(x); }},
        {12,
         [](double x) {
             return 1 - 1.93 * std::cos(x) + 1.29 * std::cos(2 * x) - 0.388 * std::cos(3 * x) +
                    0.032 * std::cos(4 * x);
         }},
    };
    const auto tone = ComplexTone(n, k0 + 0.5);
    TFFT<Real> fft;
    ASSERT_TRUE(fft.SetSize(n));
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.Type);
        double sum = 0;
        Complex response = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const double w = shape.Weight(2 * std::numbers::pi * i / (n - 1));
            sum += w;
            // After removing bin k0, the tone still turns by half a bin, pi i / n at sample i.
            // Seen from bin k0 + 1 it turns by the same amount the other way. The weights are
            // real, so the two responses are conjugates and one expected power serves both bins.
            response += w * std::polar(1.0, std::numbers::pi * i / n);
        }
        const double expected = std::norm(response / sum);
        ASSERT_TRUE(fft.SetWindow(shape.Type));
        std::vector<float> power(n);
        ASSERT_TRUE(fft.TransformComplexPower(power.data(), tone.data()));
        // Shifted order puts the two neighbouring bins at 276 and 277.
        EXPECT_NEAR(power[k0 + n / 2], expected, 1e-5);
        EXPECT_NEAR(power[k0 + 1 + n / 2], expected, 1e-5);
        // Guards against a formula that shows no loss at all. The rectangular window falls to
        // about (2/pi)^2 = 0.41, while type 12 is so flat that it loses almost nothing and is only
        // required to stay below 1.
        EXPECT_LT(expected, shape.Type == 12 ? 1.0 : 0.95); // the loss is real
    }
}

TYPED_TEST(FftSpectrumTest, FailedSizeLeavesAnObjectThatRefusesTransforms) {
    using Real = TypeParam;
    TFFT<Real> fft;
    const std::vector<float> block(2 * 1024, 0.25f);
    std::vector<float> out(1024, 7.0f);
    {
        // Allocation 0, the first one, fails. The inner scope ends the failure, so the later
        // SetSize(1024) can succeed.
        CountingAllocator heap(0);
        EXPECT_FALSE(fft.SetSize(1024));
        EXPECT_EQ(GetLastError(), 8u);
    }
    // When memory runs out the old size is not kept, unlike with a refused argument. The object
    // reads size 0 until a later SetSize succeeds.
    EXPECT_EQ(fft.GetSize(), 0u);
    SetLastError(kUntouched);
    EXPECT_FALSE(fft.TransformComplexPower(out.data(), block.data()));
    EXPECT_FALSE(fft.TransformRealDb(out.data(), block.data()));
    // A transform without a size reports failure only through its return value. The 7.0 fill and
    // the stored last error show that neither the output nor the error was touched.
    EXPECT_EQ(GetLastError(), kUntouched);
    EXPECT_EQ(out, std::vector<float>(1024, 7.0f));

    EXPECT_FALSE(fft.SetSize(0)); // not the stored size: refused
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_FALSE(fft.TransformComplexPower(out.data(), block.data()));

    EXPECT_TRUE(fft.SetSize(1024));
    EXPECT_TRUE(fft.TransformComplexPower(out.data(), block.data()));
    // Each sample is 0.25 + 0.25j and the weights sum to 1, so the DC power is 0.0625 + 0.0625 =
    // 0.125, at position 1024/2.
    EXPECT_NEAR(out[512], 0.125, 1e-6);
}

// A failing table acquisition (or scratch allocation) returns FALSE with the output and last
// error untouched, gives back what the attempt obtained, and the next call tries anew.
TYPED_TEST(FftSpectrumTest, FailedTableAcquisitionGivesBackTheOthers) {
    using Real = TypeParam;
    const std::vector<float> block(2 * 128, 0.5f);
    struct Case {
        const char* Name;
        bool ComplexPath;
        // Counted from 0. The real path obtains its reversal table, then scratch memory, then the
        // twiddle table, so failing number 2 tests the return of what the first two steps
        // obtained.
        int FailingAllocation; // in acquisition order: reversal table, then the rest
    };
    const Case cases[] = {{"split table", true, 1},
                          {"real scratch", false, 1},
                          {"twiddle table", false, 2},
                          {"reversal table", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new object for each case, because one that already held its tables would make no
        // allocation that could fail.
        TFFT<Real> fft;
        std::vector<float> out(128, 7.0f);
        auto transform = [&] {
            return c.ComplexPath ? fft.TransformComplexPower(out.data(), block.data())
                                 : fft.TransformRealPower(out.data(), block.data());
        };
        {
            CountingAllocator heap(c.FailingAllocation);
            SetLastError(kUntouched);
            EXPECT_FALSE(transform());
            EXPECT_EQ(GetLastError(), kUntouched);
            EXPECT_EQ(out, std::vector<float>(128, 7.0f));
        }
        // A count of 6 means the object holds no table, not even the reversal table obtained
        // before the failure. The retry below then works without another SetSize.
        EXPECT_EQ(FreedTablesOf(128), 6);
        EXPECT_TRUE(transform());
        EXPECT_NE(out, std::vector<float>(128, 7.0f));
    }
}

TYPED_TEST(FftSpectrumTest, ExactDbConversions) {
    TFFT<TypeParam> fft;
    ASSERT_TRUE(fft.SetSize(16));
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> power = {1, 0.5f, 1e-20f, 0, inf, nan, 100, 2e-3f,
                                      1, 1,    1,      1, 1,   1,   1,   1};
    std::vector<int16_t> whole(16, 99);
    std::vector<float> db(16, 99);
    // With true, as for a real spectrum, only the first 8 of 16 values are converted and the 99s
    // remain. Fractions are cut toward zero, not rounded: 2e-3 is -26.99 dB and gives -26.
    // Infinity gives 0, and NaN gives the floor.
    fft.PowerToDb16(power.data(), whole.data(), true);
    EXPECT_EQ(whole, (std::vector<int16_t>{0, -3, -140, -140, 0, -140, 20, -26, 99, 99, 99, 99, 99,
                                           99, 99, 99}));
    // With false all 16 values are converted, down to db[15]. Infinity stays infinity here, unlike
    // in the 16-bit form.
    fft.PowerToDb(power.data(), db.data(), false);
    EXPECT_EQ(db[0], 0.0f);
    EXPECT_NEAR(db[1], -3.0103, 1e-4);
    EXPECT_EQ(db[2], -140.0f);
    EXPECT_EQ(db[3], -140.0f);
    EXPECT_EQ(db[4], inf);
    EXPECT_NEAR(db[7], -26.9897, 1e-4);
    EXPECT_EQ(db[15], 0.0f);
}

// A tone of amplitude 1 on bin k0 of a block of n, its angle reduced exactly modulo n.
template <typename Sample>
std::vector<Sample> ToneOnBin(uint32_t n, uint32_t k0, bool complex) {
    std::vector<Sample> x(complex ? 2 * size_t{n} : n);
    for (uint32_t i = 0; i < n; ++i) {
        // The product is taken in 64 bits because 370001 * 2097151 is far beyond 32. Reducing it
        // in integers keeps the angle below 2 pi without rounding: at i = 6, 2220006 mod 2097152
        // is 122854. A growing angle would lose precision along the block and blur the tone.
        const double angle = 2 * std::numbers::pi * static_cast<double>(uint64_t{k0} * i % n) / n;
        if (complex) {
            x[2 * size_t{i}] = static_cast<Sample>(std::cos(angle));
            x[2 * size_t{i} + 1] = static_cast<Sample>(std::sin(angle));
        } else {
            x[i] = static_cast<Sample>(std::cos(angle));
        }
    }
    return x;
}

// The largest distance of the complex bins from (1, 0) at bin k0 and 0 everywhere else.
double DistanceFromSingleBin(const std::vector<float>& pairs, uint32_t k0) {
    // The maximum is kept in squares so that a single root at the end is enough. The same target
    // of (1, 0) fits a real cosine of amplitude 1, since its single-sided bin is doubled.
    double squared = 0;
    for (size_t k = 0; k < pairs.size() / 2; ++k) {
        const double re = pairs[2 * k] - (k == k0 ? 1.0 : 0.0), im = pairs[2 * k + 1];
        squared = std::max(squared, re * re + im * im);
    }
    return std::sqrt(squared);
}

// At two million points, far beyond the sizes checked against a direct DFT, a tone on a bin
// leaves every other bin empty to within rounding, in both paths: every table entry and every
// pass of the transform takes part. In double precision the real path is bounded by the
// twiddle table's running angle, whose error grows with N.
TYPED_TEST(FftSpectrumTest, ALargeTransformPutsAToneIntoItsBinAlone) {
    using Real = TypeParam;
    constexpr bool single = std::is_same_v<Real, float>;
    // k0 is odd, so it shares no factor with n and the samples run through all n angles of the
    // circle. It also lies below n/2 = 1048576, as the real spectrum requires.
    const uint32_t n = 1u << 21, k0 = 370001;
    // The double bound of about 1.8e-15 can be met although the output is float: tiny values keep
    // their size in float, and a value this close to 1 rounds to exactly 1.
    const double complexTolerance = single ? 2 * FLT_EPSILON : 8 * DBL_EPSILON;
    // The factor n raises the double bound to about 3.7e-9. In single precision the bound is the
    // same as for the complex path.
    const double realTolerance = single ? 2 * FLT_EPSILON : 8 * DBL_EPSILON * n;
    const auto complexTone = ToneOnBin<Real>(n, k0, true);
    const auto realTone = ToneOnBin<Real>(n, k0, false);
    std::vector<float> complexBins(2 * size_t{n}), realBins(n);
    TFFT<Real> fft; // one object: its tables serve every variant
    ASSERT_TRUE(fft.SetSize(n));
    // With equal weights a tone on a bin cancels in every other bin. A tapered window would spread
    // it into the neighbours and break the single-bin check.
    ASSERT_TRUE(fft.SetWindow(0));
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        SelectedVariant<Real> use(variant.Features);
        ASSERT_TRUE(fft.TransformComplexSpectrum(complexBins.data(), complexTone.data()));
        ASSERT_TRUE(fft.TransformRealSpectrum(realBins.data(), realTone.data()));
        EXPECT_LE(DistanceFromSingleBin(complexBins, k0), complexTolerance);
        EXPECT_LE(DistanceFromSingleBin(realBins, k0), realTolerance);
    }
}

} // namespace
