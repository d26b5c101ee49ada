// Windowing-in and output kernels of every variant, and the kernel selectors.
#include "dsp/fft_kernels.h"
#include "dsp/fft_table_cache.h"

#include "tests/dsp_fft/support/fft_test_support.h"
#include "tests/dsp_fft/support/kernel_variants.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

template <typename Real>
class FftKernelIoTest : public ::testing::Test {
protected:
    // Runs before each typed test. The plain TEST cases further down share the suite name but not
    // this fixture, so they do not pass through here.
    void SetUp() override { InitDspLibraryOnce(); }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FftKernelIoTest, Precisions);

// A workspace for N with a random positive window, the integer windows derived as the spectrum
// objects derive them, and a work buffer of NaN, so that untouched values show.
template <typename Real>
struct WorkspaceFixture {
    // Work has room for N complex values, the windows for N/2 weights each.
    explicit WorkspaceFixture(uint32_t n, std::mt19937& rng)
        : Work(2 * n, std::numeric_limits<Real>::quiet_NaN()), Plain(n / 2), S16(n / 2),
          S32(n / 2) {
        std::uniform_real_distribution<double> weight(0.01, 1.0);
        for (uint32_t i = 0; i < n / 2; ++i) {
            const double w = weight(rng);
            Plain[i] = static_cast<Real>(w);
            // The window also carries the integer scaling, so a kernel needs one multiplication
            // per sample: -32768 * 2^-15 = -1 before weighting. The 32-bit window does the same
            // with 2^-31.
            S16[i] = static_cast<Real>(w * 0x1p-15);
            S32[i] = static_cast<Real>(w * 0x1p-31);
        }
        // The workspace points into the vectors of this object, so use the fixture where it was
        // built: a copy would still point to the source's buffers and would release the tables a
        // second time.
        Fft.Size = n;
        Fft.WorkBuffer = Work.data();
        Fft.WindowPlain = Plain.data();
        Fft.WindowS16 = S16.data();
        Fft.WindowS32 = S32.data();
        Fft.FullBitReversal = FftTableCache::AcquireFullBitReversal(n);
        Fft.HalfBitReversal = FftTableCache::AcquireHalfBitReversal(n);
    }
    ~WorkspaceFixture() {
        FftTableCache::ReleaseFullBitReversal(Fft.Size);
        FftTableCache::ReleaseHalfBitReversal(Fft.Size);
    }
    // The window entry that the kernels of input type In read for sample n: s w_n.
    template <typename In>
    Real Weight(uint32_t n) const {
        // The window is symmetric and only its first half is stored. For N = 16, sample 8 reads
        // entry 7 and sample 15 reads entry 0.
        const uint32_t i = n < Fft.Size / 2 ? n : Fft.Size - 1 - n;
        if constexpr (std::is_same_v<In, int16_t>) {
            return S16[i];
        } else if constexpr (std::is_same_v<In, int32_t>) {
            return S32[i];
        }
        return Plain[i];
    }
    std::vector<Real> Work, Plain, S16, S32;
    FftWorkspace<Real> Fft;
};

template <typename In>
std::vector<In> RandomSamples(uint32_t count, std::mt19937& rng) {
    std::vector<In> x(count);
    if constexpr (std::is_integral_v<In>) {
        std::uniform_int_distribution<In> value(std::numeric_limits<In>::min(),
                                                std::numeric_limits<In>::max());
        for (auto& v : x) {
            v = value(rng);
        }
        // The extremes are placed by hand because random draws would seldom hit them, so count
        // must be at least 2. They test the conversion at full scale.
        x[0] = std::numeric_limits<In>::min();
        x[1] = std::numeric_limits<In>::max();
    } else {
        std::uniform_real_distribution<In> value(-1, 1);
        for (auto& v : x) {
            v = value(rng);
        }
    }
    return x;
}

// s w_n x_n by the variant's arithmetic: the single-precision SSE kernels convert the sample to
// float and multiply in single precision, the others multiply in double and round once. (A 16-bit
// sample in the upper half of a word times the 2^-31 window is the same product as the sample
// times the 2^-15 window.)
template <typename Real, typename In>
Real Windowed(In sample, Real weight, bool singlePrecision) {
    if (singlePrecision) {
        // The order of rounding matters for 32-bit input: 2147483647 becomes 2147483648 as a float
        // before the product is rounded again. The expected value has to repeat this, because the
        // results are compared for equality.
        return static_cast<Real>(static_cast<float>(sample) * static_cast<float>(weight));
    }
    // When Real is double the outer cast changes nothing, and the multiplication is the only
    // rounding.
    return static_cast<Real>(static_cast<double>(sample) * static_cast<double>(weight));
}

// Every work value equals s w_n x_n as the variant computes it, at its bit-reversed position;
// values the path does not use stay untouched.
template <typename Real, typename In>
void CheckWindowing(const KernelVariant<Real>& variant, bool complexPath, uint32_t n,
                    std::mt19937& rng) {
    SCOPED_TRACE(variant.Name + (complexPath ? " complex N=" : " real N=") + std::to_string(n));
    WorkspaceFixture<Real> fixture(n, rng);
    // The complex path reads N interleaved pairs, the real path N single samples.
    const auto x = RandomSamples<In>(complexPath ? 2 * n : n, rng);
    const auto& k = variant.Kernels;
    // Takes the complex and the real kernel for one input type and calls the one that the path
    // under test needs.
    auto run = [&](auto complexKernel, auto realKernel) {
        (complexPath ? complexKernel : realKernel)(fixture.Fft, x.data());
    };
    if constexpr (std::is_same_v<In, int16_t>) {
        run(k.WindowComplexS16, k.WindowRealS16);
    } else if constexpr (std::is_same_v<In, int32_t>) {
        run(k.WindowComplexS32, k.WindowRealS32);
    } else if constexpr (std::is_same_v<In, float>) {
        run(k.WindowComplexF32, k.WindowRealF32);
    } else {
        run(k.WindowComplexF64, k.WindowRealF64);
    }
    // Double input has only the portable kernels in single precision.
    const bool singlePrecision =
        std::is_same_v<Real, float> && !std::is_same_v<In, double> && variant.Features != 0;
    std::vector<bool> written(2 * n);
    int wrong = 0;
    // The real path packs two samples into each pair, so N samples fill N/2 pairs.
    const uint32_t values = complexPath ? n : n / 2;
    for (uint32_t v = 0; v < values; ++v) {
        const uint32_t position =
            complexPath ? fixture.Fft.FullBitReversal[v] : fixture.Fft.HalfBitReversal[v];
        for (uint32_t part = 0; part < 2; ++part) {
            // Both parts of a complex sample share one weight, while on the real path they are two
            // samples in time: pair 3 holds samples 6 and 7, each with its own weight.
            const uint32_t sample = complexPath ? v : 2 * v + part; // whose weight applies
            const Real expected =
                Windowed(x[2 * v + part], fixture.template Weight<In>(sample), singlePrecision);
            // The table entries are already doubled, so position indexes reals directly. A value
            // the kernel failed to write is still NaN, differs from everything and is counted too.
            wrong += fixture.Work[position + part] != expected;
            written[position + part] = true;
        }
    }
    for (uint32_t i = 0; i < 2 * n; ++i) {
        // The inputs are finite, so NaN can only mean untouched. On the real path this covers N of
        // the 2N values.
        wrong += !written[i] && !std::isnan(fixture.Work[i]);
    }
    EXPECT_EQ(wrong, 0);
}

TYPED_TEST(FftKernelIoTest, WindowingScalesWindowsAndPlacesEverySample) {
    using Real = TypeParam;
    std::mt19937 rng(3);
    for (const auto& variant : KernelVariants<Real>()) {
        for (bool complexPath : {true, false}) {
            for (uint32_t n : {16u, 32u, 128u, 2048u}) {
                // The generator is passed by reference and moves on, so each call gets a new
                // window and new samples.
                CheckWindowing<Real, int16_t>(variant, complexPath, n, rng);
                CheckWindowing<Real, int32_t>(variant, complexPath, n, rng);
                CheckWindowing<Real, float>(variant, complexPath, n, rng);
                CheckWindowing<Real, double>(variant, complexPath, n, rng);
            }
        }
    }
}

template <typename Real>
double PowerOf(const std::vector<Real>& bins, uint32_t k) {
    // Widening first makes the squares of float bins exact, as 24-bit factors fit a 53-bit
    // product; only the sum is rounded.
    const double re = bins[2 * k], im = bins[2 * k + 1];
    return re * re + im * im;
}

// Bins whose powers spread over 1e-20 .. 1e4, in random directions.
template <typename Real>
std::vector<Real> RandomBins(uint32_t count, std::mt19937& rng) {
    // Drawing the exponent evenly gives each decade the same share; drawing the magnitude itself
    // would leave hardly any small bins.
    std::uniform_real_distribution<double> exponent(-10, 2), angle(0, 6.283);
    std::vector<Real> bins(2 * count);
    for (uint32_t k = 0; k < count; ++k) {
        const double magnitude = std::pow(10.0, exponent(rng)), a = angle(rng);
        bins[2 * k] = static_cast<Real>(magnitude * std::cos(a));
        bins[2 * k + 1] = static_cast<Real>(magnitude * std::sin(a));
    }
    return bins;
}

TYPED_TEST(FftKernelIoTest, PowerAndComplexOutputs) {
    using Real = TypeParam;
    std::mt19937 rng(5);
    const auto bins = RandomBins<Real>(64, rng);
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        std::vector<float> power(64), pairs(128);
        // The count is in bins: 64 bins are 128 input reals, giving 64 powers or 128 output
        // floats.
        variant.Kernels.OutputPower(power.data(), bins.data(), 64);
        variant.Kernels.OutputComplex(pairs.data(), bins.data(), 64);
        // The single-precision SSE3 kernel squares and adds floats; the others compute in double
        // and round once to float.
        const bool singlePrecision = std::is_same_v<Real, float> && (variant.Features & CPU_SSE3);
        for (uint32_t k = 0; k < 64; ++k) {
            const float re = static_cast<float>(bins[2 * k]),
                        im = static_cast<float>(bins[2 * k + 1]);
            // The two forms can differ in the last bit, since the float form rounds both squares
            // before adding them. Equality therefore needs the form the kernel uses.
            const float expected =
                singlePrecision ? re * re + im * im : static_cast<float>(PowerOf(bins, k));
            EXPECT_EQ(power[k], expected) << k;
        }
        for (uint32_t i = 0; i < 128; ++i) {
            // Single precision copies the bits; double precision rounds each part to float.
            EXPECT_EQ(pairs[i], static_cast<float>(bins[i])) << i;
        }
    }
}

TEST(FftKernelIoTest, SinglePrecisionComplexOutputCopiesTheBits) {
    const uint32_t nan = 0x7FA00001; // a signalling NaN keeps its payload in a copy
    // -0.0f would lose its sign, and 3e-39f, which is subnormal, would turn into zero, if the
    // values went through arithmetic that does not keep them.
    float bins[8] = {1.5f, -0.0f, 3e-39f, 1e30f, 0, 0, 0, 0};
    // The NaN is put in place as bytes, because handling it as a float value could already make it
    // quiet.
    std::memcpy(&bins[4], &nan, sizeof nan);
    float out[8];
    kFftF32PortableKernels.OutputComplex(out, bins, 4);
    // Bytes are compared because a NaN is unequal to itself and -0 equals 0, so a comparison of
    // floats could not tell.
    EXPECT_EQ(std::memcmp(out, bins, sizeof bins), 0);
}

// dB values read from below by at most log2(1 + 1/512) 10 log10 2 < 0.0085 dB, then clamped.
TYPED_TEST(FftKernelIoTest, DbOutputsFollowTheExactLogarithm) {
    using Real = TypeParam;
    using Floor = typename FftKernelTable<Real>::Floor;
    std::mt19937 rng(9);
    const auto bins = RandomBins<Real>(256, rng);
    // The random powers reach from about -200 dB to 40 dB, so some fall below this floor and
    // others above the ceiling of 0 dB, and both clamps are exercised.
    const int32_t floor = -140;
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        std::vector<float> db(256);
        std::vector<int16_t> whole(256);
        variant.Kernels.OutputDb(db.data(), bins.data(), 256, static_cast<Floor>(floor));
        variant.Kernels.OutputDb16(whole.data(), bins.data(), 256, static_cast<Floor>(floor));
        for (uint32_t k = 0; k < 256; ++k) {
            const double exact = 10 * std::log10(PowerOf(bins, k));
            // The table error is one-sided, so only the lower limit gets the 0.0085 dB; the 1e-4
            // on both sides allows for float rounding. An exact -3.0103 accepts about -3.0189 to
            // -3.0102.
            const double high = std::clamp(exact, double(floor), 0.0) + 1e-4;
            const double low = std::clamp(exact - 0.0085, double(floor), 0.0) - 1e-4;
            EXPECT_TRUE(db[k] >= low && db[k] <= high) << k << ": " << db[k] << " for " << exact;
            // Both limits are rounded to whole dB, so near a half two results pass: an exact
            // -2.4995 has limits of about -2.508 and -2.4994 and may give -3 or -2.
            EXPECT_TRUE(whole[k] >= std::nearbyint(low) && whole[k] <= std::nearbyint(high))
                << k << ": " << whole[k] << " for " << exact;
        }
    }
}

// The dB kernels take any even count: 2 and 6 bins give the first values of an 8-bin call, read
// no bin beyond their count and write no value beyond it.
TYPED_TEST(FftKernelIoTest, DbOutputsTakeAnyEvenCount) {
    using Real = TypeParam;
    using Floor = typename FftKernelTable<Real>::Floor;
    std::mt19937 rng(13);
    const auto bins = RandomBins<Real>(8, rng);
    const auto floor = static_cast<Floor>(-140);
    for (const auto& variant : KernelVariants<Real>()) {
        std::vector<float> db(8);
        std::vector<int16_t> whole(8);
        variant.Kernels.OutputDb(db.data(), bins.data(), 8, floor);
        variant.Kernels.OutputDb16(whole.data(), bins.data(), 8, floor);
        // Neither count is a multiple of 4, so a kernel that takes four bins at a time has two
        // left over.
        for (uint32_t count : {2u, 6u}) {
            SCOPED_TRACE(variant.Name + " count " + std::to_string(count));
            // The input is cut to exactly count bins, so a read past them leaves the allocation,
            // where AddressSanitizer can report it.
            const std::vector<Real> first(bins.begin(), bins.begin() + 2 * count);
            // The extra element is a guard. 99 lies outside the range of -140 to 0, so a kernel
            // cannot write it by chance.
            std::vector<float> someDb(count + 1, 99.0f);
            std::vector<int16_t> someWhole(count + 1, 99);
            variant.Kernels.OutputDb(someDb.data(), first.data(), count, floor);
            variant.Kernels.OutputDb16(someWhole.data(), first.data(), count, floor);
            std::vector<float> expectedDb(db.begin(), db.begin() + count);
            std::vector<int16_t> expectedWhole(whole.begin(), whole.begin() + count);
            expectedDb.push_back(99.0f);
            expectedWhole.push_back(99);
            EXPECT_EQ(someDb, expectedDb);
            EXPECT_EQ(someWhole, expectedWhole);
        }
    }
}

TYPED_TEST(FftKernelIoTest, DbOutputExamples) {
    using Real = TypeParam;
    using Floor = typename FftKernelTable<Real>::Floor;
    const Real inf = std::numeric_limits<Real>::infinity();
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    // Powers 1, 0.5, 1e-10, 0, +infinity, NaN, 1e-4, 2.
    const std::vector<Real> bins = {1,   0, 0.5f, 0.5f, 1e-5f, 0, 0, 0,
                                    inf, 0, nan,  0,    0.01f, 0, 1, 1};
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        float db[8];
        int16_t whole[8];
        variant.Kernels.OutputDb(db, bins.data(), 8, static_cast<Floor>(-140));
        variant.Kernels.OutputDb16(whole, bins.data(), 8, static_cast<Floor>(-140));
        // Power 0.5 is -3.01 dB and rounds to -3, power 2 is above 0 dB and is clamped to 0, and
        // zero power gives the floor. NaN ends at the ceiling like infinity, not at the floor.
        EXPECT_EQ(std::vector<int16_t>(whole, whole + 8),
                  (std::vector<int16_t>{0, -3, -100, -140, 0, 0, -40, 0}));
        EXPECT_EQ(db[0], 0.0f);
        EXPECT_TRUE(db[1] >= -3.0103f - 0.0085f && db[1] <= -3.0103f) << db[1];
        // The 1e-5 is squared to 1e-10, which is -100 dB. The result may read slightly low but not
        // high.
        EXPECT_TRUE(db[2] >= -100.01f && db[2] <= -100.0f) << db[2];
        EXPECT_EQ(db[3], -140.0f);
        EXPECT_EQ(db[4], 0.0f);
        EXPECT_EQ(db[5], 0.0f);
        EXPECT_EQ(db[7], 0.0f);
    }
}

// With the lowest floor a zero power shows which kernels bound the power at 1e-30 (-300 dB):
// both single-precision SSE kernels and the portable single-precision float one.
TYPED_TEST(FftKernelIoTest, LowerBoundOfThePowerByVariant) {
    using Real = TypeParam;
    using Floor = typename FftKernelTable<Real>::Floor;
    // Eight zeros are four bins.
    const std::vector<Real> zeros(8, 0);
    for (const auto& variant : KernelVariants<Real>()) {
        SCOPED_TRACE(variant.Name);
        float db[4];
        int16_t whole[4];
        // The floor must lie below -300 dB: at -140 the clamp would hide whether a kernel bounds
        // the power.
        variant.Kernels.OutputDb(db, zeros.data(), 4, static_cast<Floor>(-320));
        variant.Kernels.OutputDb16(whole, zeros.data(), 4, static_cast<Floor>(-320));
        const bool single = std::is_same_v<Real, float>;
        const bool sse = single && variant.Features != 0;
        // For the float output both single-precision implementations, portable and SSE, stop at
        // -300; double precision goes down to the floor.
        EXPECT_NEAR(db[0], single ? -300.0 : -320.0, 0.01);
        // The 16-bit output differs from the float one in the portable single-precision kernel,
        // which has no bound here and reaches the floor.
        EXPECT_EQ(whole[0], sse ? -300 : -320);
    }
}

TEST(FftKernelIoTest, ReversalsKeepElementsWhole) {
    int16_t s16[] = {1, 2, 3, 4, 5};
    // Counts are in elements, and with an odd count the middle one stays in place.
    Reverse16(s16, 5);
    EXPECT_EQ(std::vector<int16_t>(s16, s16 + 5), (std::vector<int16_t>{5, 4, 3, 2, 1}));
    float f32[] = {1, 2, 3, 4, 5};
    Reverse32(f32, 5);
    EXPECT_EQ(std::vector<float>(f32, f32 + 5), (std::vector<float>{5, 4, 3, 2, 1}));
    float pairs[] = {1, -1, 2, -2, 3, -3, 4, -4};
    // The count is in 64-bit elements: four pairs change places while the two floats inside each
    // keep their order.
    Reverse64(pairs, 4);
    EXPECT_EQ(std::vector<float>(pairs, pairs + 8),
              (std::vector<float>{4, -4, 3, -3, 2, -2, 1, -1}));
}

TEST(FftKernelSelectionTest, SinglePrecisionEntriesFollowSseAndSse3) {
    const FftF32KernelTable& p = kFftF32PortableKernels;
    // SSE2 and SSE3 without the SSE bit must not bring in any SSE kernel, so the whole table is
    // compared with the portable one.
    for (CpuFeatures features : {0u, CPU_SSE3, CPU_SSE2 | CPU_SSE3}) {
        SelectFftF32Kernels(features); // no CPU_SSE: the portable table
        EXPECT_EQ(std::memcmp(&FftF32Kernels, &p, sizeof p), 0) << features;
    }
    for (CpuFeatures features : {CPU_SSE, CPU_SSE | CPU_SSE3}) {
        SCOPED_TRACE(features);
        const bool sse3 = features & CPU_SSE3;
        SelectFftF32Kernels(features);
        // A reference to the global table, so the checks below read what the selector has just
        // stored there.
        const FftF32KernelTable& k = FftF32Kernels;
        // SSE3 replaces the complex transform and the power output; the other entries are the same
        // with and without it.
        EXPECT_EQ(k.ComplexFft, sse3 ? fft_sse3::ComplexFft : fft_sse::ComplexFft);
        EXPECT_EQ(k.RealFft, fft_sse::RealFft);
        EXPECT_EQ(k.WindowComplexS16, fft_sse::WindowComplexS16);
        EXPECT_EQ(k.WindowComplexS32, fft_sse::WindowComplexS32);
        EXPECT_EQ(k.WindowComplexF32, fft_sse::WindowComplexF32);
        EXPECT_EQ(k.WindowComplexF64, p.WindowComplexF64);
        EXPECT_EQ(k.WindowRealS16, fft_sse::WindowRealS16);
        EXPECT_EQ(k.WindowRealS32, fft_sse::WindowRealS32);
        EXPECT_EQ(k.WindowRealF32, fft_sse::WindowRealF32);
        EXPECT_EQ(k.WindowRealF64, p.WindowRealF64);
        EXPECT_EQ(k.OutputDb16, fft_sse::OutputDb16);
        EXPECT_EQ(k.OutputDb, fft_sse::OutputDb);
        using PowerOfFloats = void (*)(float*, const float*, uint32_t);
        // The alias picks the float version of an overloaded name and gives both branches of the
        // conditional one type.
        EXPECT_EQ(k.OutputPower, sse3 ? PowerOfFloats{fft_sse3::OutputPower} : p.OutputPower);
        EXPECT_EQ(k.OutputComplex, p.OutputComplex);
    }
    // The table is global, so the choice for this CPU is put back for whatever runs next. The
    // checks above are EXPECTs, which do not leave the test on failure, so this line is still
    // reached.
    SelectFftF32Kernels(GetCpuFeatures());
}

TEST(FftKernelSelectionTest, DoublePrecisionEntriesFollowSse2AndSse3Apart) {
    const FftF64KernelTable& p = kFftF64PortableKernels;
    using PowerOfDoubles = void (*)(float*, const double*, uint32_t);
    // The four combinations of the two bits. SSE3 without SSE2 is the telling one: it must change
    // the power output alone.
    for (CpuFeatures features : {0u, CPU_SSE2, CPU_SSE3, CPU_SSE2 | CPU_SSE3}) {
        SCOPED_TRACE(features);
        const bool sse2 = features & CPU_SSE2, sse3 = features & CPU_SSE3;
        SelectFftF64Kernels(features);
        const FftF64KernelTable& k = FftF64Kernels;
        // Double precision has portable transforms only, so these two entries do not depend on the
        // features.
        EXPECT_EQ(k.ComplexFft, p.ComplexFft);
        EXPECT_EQ(k.RealFft, p.RealFft);
        EXPECT_EQ(k.WindowComplexS16, sse2 ? fft_sse2::WindowComplexS16 : p.WindowComplexS16);
        EXPECT_EQ(k.WindowComplexS32, sse2 ? fft_sse2::WindowComplexS32 : p.WindowComplexS32);
        EXPECT_EQ(k.WindowComplexF32, sse2 ? fft_sse2::WindowComplexF32 : p.WindowComplexF32);
        EXPECT_EQ(k.WindowComplexF64, sse2 ? fft_sse2::WindowComplexF64 : p.WindowComplexF64);
        EXPECT_EQ(k.WindowRealS16, sse2 ? fft_sse2::WindowRealS16 : p.WindowRealS16);
        EXPECT_EQ(k.WindowRealS32, sse2 ? fft_sse2::WindowRealS32 : p.WindowRealS32);
        EXPECT_EQ(k.WindowRealF32, sse2 ? fft_sse2::WindowRealF32 : p.WindowRealF32);
        EXPECT_EQ(k.WindowRealF64, sse2 ? fft_sse2::WindowRealF64 : p.WindowRealF64);
        EXPECT_EQ(k.OutputDb16, sse2 ? fft_sse2::OutputDb16 : p.OutputDb16);
        EXPECT_EQ(k.OutputDb, sse2 ? fft_sse2::OutputDb : p.OutputDb);
        EXPECT_EQ(k.OutputComplex, sse2 ? fft_sse2::OutputComplex : p.OutputComplex);
        // The one entry that follows SSE3; with SSE2 alone it stays portable while the window, dB
        // and complex outputs switch.
        EXPECT_EQ(k.OutputPower, sse3 ? PowerOfDoubles{fft_sse3::OutputPower} : p.OutputPower);
    }
    // Puts back this CPU's own choice in the global table, as the single-precision test does.
    SelectFftF64Kernels(GetCpuFeatures());
}

} // namespace
