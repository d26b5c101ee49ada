// The demodulator's vector kernel variants against plain models, their selection, and the 48 kHz
// sine table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/demod/demod_kernels.h"
#include "engine/demod/sine_table_48k.h"

namespace {

// Runs each kernel variant on short blocks and compares outputs and state with a scalar model in
// double precision or a worked-out value. The parameterised tests fetch kernels by variant, so
// X87, Sse and Sse3 all run whatever the selection would pick. StateAt supplies the filter
// constants, and the same state object carries the results back. The remaining tests cover the
// selection by processor features and the sine table, which is filled before it is read.
constexpr DemodKernelVariant kVariants[] = {DemodKernelVariant::X87, DemodKernelVariant::Sse,
                                            DemodKernelVariant::Sse3};

// One-pole constants for rate fs: each decay is exp(-w / fs), with w = 2 pi x 5 for the DC state
// and 2 pi x 1 for the FM mean.
DemodulatorState StateAt(double fs) {
    DemodulatorState s;
    const double dcDecay = std::exp(-31.41592653589793 / fs);
    s.DcDecay = static_cast<float>(dcDecay);
    // Subtracting in double keeps the digits of a small gain, about 0.000628 at 50000, that 1
    // minus the rounded float would lose.
    s.DcGain = static_cast<float>(1 - dcDecay);
    const double meanDecay = std::exp(-6.283185307179586 / fs);
    s.FmMeanDecay = static_cast<float>(meanDecay);
    s.FmMeanGain = static_cast<float>(1 - meanDecay);
    return s;
}

// n samples whose magnitudes run from `from` to `to` in equal steps, with turning phases.
std::vector<float> Ramp(uint32_t n, double from, double to) {
    std::vector<float> block(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        // A single sample has no step, and 0 / (n - 1) would be NaN.
        const double m = n == 1 ? from : from + (to - from) * i / (n - 1);
        block[2 * i] = static_cast<float>(m * std::cos(0.7 * i));
        block[2 * i + 1] = static_cast<float>(m * std::sin(0.7 * i));
    }
    return block;
}

class AmKernelVariants : public testing::TestWithParam<DemodKernelVariant> {};

// A block that only rises (or only falls) still measures its depth from both extremes.
TEST_P(AmKernelVariants, DepthOfMonotonicBlocksUsesBothExtremes) {
    const AmKernelFn kernel = AmKernelFor(GetParam());
    for (uint32_t n : {1u, 3u, 4u, 13u, 64u}) {
        for (auto [from, to] : {std::pair{0.5, 1.5}, std::pair{1.5, 0.5}}) {
            DemodulatorState s = StateAt(50000);
            std::vector<float> block = Ramp(n, from, to);
            kernel(s, block.data(), n);
            // (1.5 - 0.5) / (1.5 + 0.5) = 0.5, and one block moves the state halfway there, to
            // 0.25. A single sample is both extremes, so its depth is 0.
            const double expected = n == 1 ? 0.0 : 0.5 * 0.5; // depth 0.5, smoothed from 0
            EXPECT_NEAR(s.AmDepth, expected, 1e-5) << "n " << n << " from " << from;
        }
    }
}

// Every sample, the vector steps and the tail alike, gives |x| minus the DC state.
TEST_P(AmKernelVariants, OutputsEnvelopeMinusDcForEveryLength) {
    const AmKernelFn kernel = AmKernelFor(GetParam());
    for (uint32_t n : {1u, 2u, 5u, 8u, 11u}) {
        DemodulatorState s = StateAt(25000);
        s.DcState[0] = 0.3f;
        std::vector<float> block = Ramp(n, 0.2, 0.9);
        // The kernel writes its n outputs over the front of the interleaved input, so the model
        // needs a copy.
        const std::vector<float> input = block;
        kernel(s, block.data(), n);
        double dc = 0.3;
        for (uint32_t i = 0; i < n; ++i) {
            const double m = std::hypot(input[2 * i], input[2 * i + 1]);
            // The state moves before it is subtracted: the first sample, 0.2 against 0.3, gives dc
            // near 0.29987 and an output near -0.09987.
            dc = dc * s.DcDecay + m * s.DcGain;
            EXPECT_NEAR(block[i], m - dc, 1e-6) << "n " << n << " sample " << i;
        }
        EXPECT_NEAR(s.DcState[0], dc, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, AmKernelVariants, testing::ValuesIn(kVariants));

class FmMeterVariants : public testing::TestWithParam<DemodKernelVariant> {};

TEST_P(FmMeterVariants, MeanFollowsEveryValueAndSpreadTheBlockExtremes) {
    const FmMeterKernelFn kernel = FmMeterKernelFor(GetParam());
    for (uint32_t n : {1u, 3u, 4u, 9u, 30u}) {
        DemodulatorState s = StateAt(50000);
        s.FmMean = 0.01f;
        s.FmSpread = 0.5f;
        std::vector<float> values(n);
        for (uint32_t i = 0; i < n; ++i) {
            values[i] = static_cast<float>(0.04 + 0.03 * std::sin(1.3 * i));
        }
        values[n / 2] = -0.2f; // the minimum somewhere inside, tails included
        kernel(s, values.data(), n);
        double mean = 0.01;
        for (float v : values) {
            mean = mean * s.FmMeanDecay + v * s.FmMeanGain;
        }
        const double spread = n == 1 ? 0.0 : *std::max_element(values.begin(), values.end()) + 0.2;
        EXPECT_NEAR(s.FmMean, mean, 1e-7) << "n " << n;
        // The block's spread weighs 0.2 and the old one 0.8: for n = 3 the maximum is about
        // 0.0555, so 0.2555 x 0.2 + 0.4 = 0.4511.
        EXPECT_NEAR(s.FmSpread, spread * 0.2 + 0.5 * 0.8, 1e-6) << "n " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, FmMeterVariants, testing::ValuesIn(kVariants));

TEST(DemodKernelSelection, FollowsTheProcessorFeatures) {
    EXPECT_EQ(ChooseAmKernelVariant(0), DemodKernelVariant::X87);
    // SSE3 without CPU_SSE still falls back to X87, for the meter below as well.
    EXPECT_EQ(ChooseAmKernelVariant(CPU_SSE3), DemodKernelVariant::X87);
    EXPECT_EQ(ChooseAmKernelVariant(CPU_SSE | CPU_SSE2), DemodKernelVariant::Sse);
    EXPECT_EQ(ChooseAmKernelVariant(CPU_SSE | CPU_SSE3), DemodKernelVariant::Sse3);
    EXPECT_EQ(ChooseFmMeterKernelVariant(CPU_SSE3), DemodKernelVariant::X87);
    EXPECT_EQ(ChooseFmMeterKernelVariant(CPU_SSE | CPU_SSE3), DemodKernelVariant::Sse);
    // The kernel pointers are shared and stay on SSE after this test, so code that wants the
    // processor's best must select again.
    SelectDemodKernels(CPU_SSE);
    EXPECT_EQ(AmKernel, AmKernelSse);
    EXPECT_EQ(FmMeterKernel, FmMeterKernelSse);
}

TEST(SineTable48k, HoldsOnePeriodOfSine) {
    FillSineTable48k();
    EXPECT_EQ(SineTable48k[0], 0.0f);
    EXPECT_EQ(SineTable48k[12000], 1.0f);
    EXPECT_EQ(SineTable48k[36000], -1.0f);
    // Both ends of the table, an eighth of the period, and the two neighbours of the zero crossing
    // at 24000.
    for (uint32_t i : {1u, 6000u, 23999u, 24001u, 47999u}) {
        EXPECT_NEAR(SineTable48k[i], std::sin(2 * 3.141592653589793 * i / 48000), 1e-7) << i;
    }
}

} // namespace
