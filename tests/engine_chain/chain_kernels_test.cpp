// The receive chain's CPU-specific kernels: every variant this processor runs against a
// double-precision reference, on blocks of any length and alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/device/chain_kernels.h"
#include "signals.h"

namespace {

// Runs the level meter and scale-and-clip kernels in the variants this processor supports and
// compares them with plain reference arithmetic. A table pairs each variant with the CPU features
// it needs, and the tests loop over the entries whose features are present. Sample blocks are
// placed at chosen offsets from a 16-byte boundary, so that aligned and unaligned starts are both
// covered. The last test checks how a variant is chosen from feature bits and that the shared
// kernel table holds that choice.
struct Variant {
    const char* Name;
    ChainKernelVariant Id;
    CpuFeatures Needs;
};
constexpr Variant kVariants[] = {
    {"X87", ChainKernelVariant::X87, 0},
    {"Sse", ChainKernelVariant::Sse, CPU_SSE},
    {"Sse3", ChainKernelVariant::Sse3, CPU_SSE | CPU_SSE3},
};

std::vector<Variant> RunnableVariants() {
    const CpuFeatures features = GetCpuFeatures();
    std::vector<Variant> out;
    for (const Variant& v : kVariants) {
        // All needed bits must be present, not just one of them. X87 needs none, so the list is
        // never empty.
        if ((features & v.Needs) == v.Needs) {
            out.push_back(v);
        }
    }
    return out;
}

// Complex samples in a buffer whose start is `offsetFloats` floats past a 16-byte boundary.
struct OffsetBlock {
    std::vector<float> storage;
    // Points into storage, so storage must not be resized, and a copy of this struct would still
    // point into the original's buffer.
    float* data;
    OffsetBlock(const std::vector<float>& samples, size_t offsetFloats)
        : storage(samples.size() + 8) {
        float* base = storage.data();
        while ((reinterpret_cast<uintptr_t>(base) & 15) != 0) {
            ++base;
        }
        data = base + offsetFloats;
        std::copy(samples.begin(), samples.end(), data);
    }
};

TEST(LevelMeter, EveryVariantMeasuresEverySampleOfAnyBlock) {
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (const Variant& v : RunnableVariants()) {
        const LevelMeterKernel meter = ChainKernelsOf(v.Id).LevelMeter;
        // The lengths lie on and around multiples of 8 and 16, where a kernel goes from its main
        // loop to the leftover samples.
        for (uint32_t n : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 1000u}) {
            std::vector<float> x(2 * n);
            for (float& s : x) {
                s = d(rng);
            }
            // The peak sits in the last sample, which a kernel that drops a tail would miss.
            x[2 * n - 2] = 0.9f;
            // Its power is 0.81 + 0.16 = 0.97, while random components within 0.5 reach at most
            // 0.5, so the peak is certain to be here.
            x[2 * n - 1] = -0.4f;
            double sum = 0.0;
            double peak = 0.0;
            for (uint32_t k = 0; k < n; ++k) {
                // Widened to double before multiplying, so the reference does not carry float
                // rounding.
                const double p = double{x[2 * k]} * x[2 * k] + double{x[2 * k + 1]} * x[2 * k + 1];
                sum += p;
                peak = std::max(peak, p);
            }
            for (size_t offset : {0u, 1u, 2u, 3u}) {
                OffsetBlock block(x, offset);
                // A scale of 2 shows that the factor reaches both the peak and the RMS.
                const SignalLevel level = meter(block.data, n, 2.0f);
                EXPECT_NEAR(level.Peak, 2.0 * std::sqrt(peak), 2e-6)
                    << v.Name << " n=" << n << " offset=" << offset;
                // The peak is the magnitude of a complex sample, but the RMS averages over 2n
                // components. Its tolerance is relative because rounding errors add up in the sum.
                EXPECT_NEAR(level.Rms, 2.0 * std::sqrt(sum / (2.0 * n)), 2e-5 * level.Rms)
                    << v.Name << " n=" << n << " offset=" << offset;
            }
        }
    }
}

TEST(LevelMeter, UnitToneReadsPeakOneAndRmsPerComponentAndSilenceReadsTheFloor) {
    const std::vector<float> tone = chain_test::ComplexTone(1000, 1234.0, 80000.0);
    const std::vector<float> zeros(2 * 37, 0.0f);
    for (const Variant& v : RunnableVariants()) {
        const LevelMeterKernel meter = ChainKernelsOf(v.Id).LevelMeter;
        const SignalLevel level = meter(tone.data(), 1000, 1.0f);
        EXPECT_NEAR(level.Peak, 1.0, 1e-6) << v.Name;
        // Magnitude 1 spreads its power over two components, so each has a mean square of 0.5 and
        // the RMS is 0.7071.
        EXPECT_NEAR(level.Rms, 0.70710678, 1e-6) << v.Name;
        const SignalLevel silent = meter(zeros.data(), 37, 1.0f);
        // Silence must give exactly the floor, not zero.
        EXPECT_EQ(silent.Peak, kSignalLevelFloor) << v.Name;
        EXPECT_EQ(silent.Rms, kSignalLevelFloor) << v.Name;
    }
    EXPECT_EQ(kSignalLevelFloor, 2e-16f);
}

TEST(ScaleClip, EveryVariantScalesAndClipsEveryValueAsThePlainKernel) {
    std::mt19937 rng(3);
    // Times 0.75 this range spans -1.5 to 1.5, so some values clip on either side and others pass.
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (const Variant& v : RunnableVariants()) {
        const ChainKernels kernels = ChainKernelsOf(v.Id);
        for (size_t count : {1u, 3u, 15u, 16u, 17u, 31u, 100u, 1024u}) {
            std::vector<float> x(count);
            for (float& s : x) {
                s = d(rng);
            }
            for (size_t offset : {0u, 1u, 2u, 3u}) {
                for (ScaleClipKernel kernel : {kernels.FixedIfGain, kernels.AudioGain}) {
                    // The kernel works in place, so each call gets a fresh copy and x stays intact
                    // for the expected values.
                    OffsetBlock block(x, offset);
                    kernel(block.data, count, 0.75f);
                    for (size_t k = 0; k < count; ++k) {
                        const float expected = std::clamp(x[k] * 0.75f, -1.0f, 1.0f);
                        // Exact equality: a variant may not round differently from the plain
                        // expression.
                        ASSERT_EQ(block.data[k], expected)
                            << v.Name << " count=" << count << " offset=" << offset << " k=" << k;
                    }
                }
            }
        }
    }
}

TEST(SelectDeviceKernels, PicksTheVariantByFeaturesAndReportsSse) {
    EXPECT_EQ(ChooseChainKernelVariant(CPU_SSE | CPU_SSE2 | CPU_SSE3), ChainKernelVariant::Sse3);
    // The SSE3 bit alone is enough for the choice, although the table above asks for SSE as well
    // before it runs that variant.
    EXPECT_EQ(ChooseChainKernelVariant(CPU_SSE3), ChainKernelVariant::Sse3);
    EXPECT_EQ(ChooseChainKernelVariant(CPU_SSE | CPU_SSE2), ChainKernelVariant::Sse);
    EXPECT_EQ(ChooseChainKernelVariant(CPU_MMX | CPU_3DNOW), ChainKernelVariant::X87);
    EXPECT_EQ(ChooseChainKernelVariant(0), ChainKernelVariant::X87);

    const CpuFeatures features = GetCpuFeatures();
    // The result is the SSE bit itself, or zero without it, not a plain 1. This call comes before
    // the comparisons because they read the shared table.
    EXPECT_EQ(SelectDeviceKernels(), features & CPU_SSE);
    const ChainKernels chosen = ChainKernelsOf(ChooseChainKernelVariant(features));
    EXPECT_EQ(DeviceKernels.LevelMeter, chosen.LevelMeter);
    EXPECT_EQ(DeviceKernels.FixedIfGain, chosen.FixedIfGain);
    EXPECT_EQ(DeviceKernels.AudioGain, chosen.AudioGain);
}

} // namespace
