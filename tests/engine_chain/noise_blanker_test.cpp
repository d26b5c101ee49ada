// The noise blanker: bypass, the 512-sample delay, impulse detection and the excess meter.
#include <gtest/gtest.h>

#include <vector>

#include "engine/device/noise_blanker.h"
#include "signals.h"

namespace {

constexpr uint32_t kFs = 50000;

CNoiseBlanker MakeBlanker(bool enabled) {
    CNoiseBlanker nb;
    nb.UpdateNoiseBlankerAverage(kFs);
    nb.NoiseBlankerEnabled = enabled ? 1 : 0;
    // Settled on the 0.1 tones below, so that no start-up transient is blanked.
    nb.NoiseBlankerAverage = 0.1f;
    return nb;
}

// Runs blocks of `blockSize` through the blanker; the input is also the band-filtered copy.
std::vector<float> BlankAll(CNoiseBlanker& nb, const std::vector<float>& in, uint32_t blockSize,
                            std::vector<float>* excess = nullptr) {
    std::vector<float> out = in;
    const uint32_t n = static_cast<uint32_t>(in.size() / 2);
    for (uint32_t k = 0; k < n; k += blockSize) {
        const uint32_t len = std::min(blockSize, n - k);
        nb.NoiseBlank(out.data() + 2 * k, in.data() + 2 * k, len);
        if (excess != nullptr) {
            excess->push_back(nb.NoiseBlankerExcess);
        }
    }
    return out;
}

TEST(NoiseBlanker, OffLeavesTheBlockUntouchedButStillMetersTheExcess) {
    CNoiseBlanker nb = MakeBlanker(false);
    std::vector<float> in = chain_test::ComplexTone(4000, 700.0, kFs, 0.1);
    in[2 * 3000] = 5.0f; // an impulse, detected 256 samples after it enters
    std::vector<float> excess;
    EXPECT_EQ(BlankAll(nb, in, 500, &excess), in);
    // The block in which the impulse reaches the detector reports it; the one before does not.
    EXPECT_GT(excess[6], 10.0f);
    EXPECT_LT(excess[5], 1.0f);
}

TEST(NoiseBlanker, OnDelaysBy512AndZeroesAnImpulseWithOneNeighbourEachSide) {
    CNoiseBlanker nb = MakeBlanker(true);
    std::vector<float> in = chain_test::ComplexTone(6000, 700.0, kFs, 0.1);
    const uint32_t impulse = 4000;
    in[2 * impulse] = 0.5f; // 5 x the average magnitude, above the 2.4 x trigger
    in[2 * impulse + 1] = 0.0f;
    const std::vector<float> out = BlankAll(nb, in, 777);
    for (uint32_t k = 2000; k < 5400; ++k) {
        const bool blanked = k + 1 >= impulse && k <= impulse + 1;
        for (int c = 0; c < 2; ++c) {
            const float expected = blanked ? 0.0f : in[2 * k + c];
            ASSERT_EQ(out[2 * (k + 512) + c], expected) << k;
        }
    }
}

TEST(NoiseBlanker, AnImpulseBelowTheThresholdPasses) {
    CNoiseBlanker nb = MakeBlanker(true);
    std::vector<float> in = chain_test::ComplexTone(6000, 700.0, kFs, 0.1);
    in[2 * 5000] = 0.2f; // 2 x the average, below the 2.4 x trigger
    in[2 * 5000 + 1] = 0.0f;
    const std::vector<float> out = BlankAll(nb, in, 1000);
    EXPECT_EQ(out[2 * (5000 + 512)], 0.2f);
}

TEST(NoiseBlanker, ThresholdClampsToOneAndFourHundredPercent) {
    EXPECT_EQ(CNoiseBlanker::ClampThreshold(0.5), 1.0);
    EXPECT_EQ(CNoiseBlanker::ClampThreshold(1000.0), 400.0);
    EXPECT_EQ(CNoiseBlanker::ClampThreshold(140.0), 140.0);
    EXPECT_EQ(CNoiseBlanker::ClampThreshold(std::nan("")), 1.0);
}

} // namespace
