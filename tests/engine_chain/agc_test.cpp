// AGC and fixed gain: coefficients, settling, the magnitude limit and the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/device/agc.h"
#include "signals.h"

namespace {

constexpr uint32_t kFs = 80000;

CChannelAgc MakeAgc(double maxGainDb = 100.0) {
    CChannelAgc agc;
    agc.MaxAgcGain = maxGainDb;
    agc.UpdateMaxAgcGain();
    agc.UpdateGainFactor();
    agc.UpdateAgcCoefficients(kFs);
    agc.AgcEnabled = 1;
    agc.AgcLevel = 0.0f; // as switching the AGC on leaves it
    agc.AgcGain = 1.0f;
    return agc;
}

// Runs `seconds` of a constant complex tone of magnitude a through the AGC in 1000-sample
// blocks; returns the magnitude of the last output sample and the largest one seen.
struct ToneRun {
    double last = 0.0;
    double largest = 0.0;
};
ToneRun RunTone(CChannelAgc& agc, double a, double seconds) {
    ToneRun run;
    const uint32_t blocks = static_cast<uint32_t>(seconds * kFs / 1000);
    for (uint32_t b = 0; b < blocks; ++b) {
        std::vector<float> x = chain_test::ComplexTone(1000, 1000.0, kFs, a, b * 0.7);
        agc.ApplyGainStage(x.data(), 1000);
        for (uint32_t k = 0; k < 1000; ++k) {
            run.largest = std::max(run.largest, chain_test::Magnitude(x.data(), k));
        }
        run.last = chain_test::Magnitude(x.data(), 999);
    }
    return run;
}

TEST(AgcCoefficients, FollowTheAttackDecayAndReferenceFormulas) {
    CChannelAgc agc;
    agc.AgcAttack = 0.0; // below the 1 ms minimum
    agc.AgcDecay = 0.25;
    agc.AgcReference = -20.0;
    agc.UpdateAgcCoefficients(kFs);
    EXPECT_FLOAT_EQ(agc.AgcReferenceLevel, 0.1f);
    EXPECT_FLOAT_EQ(agc.AgcAttackCoefficient, 1.0 - std::pow(0.1, 1.0 / (kFs * 0.001 * 0.5)));
    EXPECT_FLOAT_EQ(agc.AgcDecayCoefficient, 1.0 - std::pow(0.1, 1.0 / (kFs * 0.25 * 2.5)));
    const double beta = std::exp(-2.0 * M_PI / (kFs * 0.001));
    EXPECT_FLOAT_EQ(agc.AgcLevelDecay, beta);
    EXPECT_FLOAT_EQ(agc.AgcLevelGain, 1.0 - beta);

    agc.MaxAgcGain = 20.0;
    agc.ManualGain = -6.0;
    agc.UpdateMaxAgcGain();
    agc.UpdateGainFactor();
    EXPECT_FLOAT_EQ(agc.MaxAgcGainFactor, 10.0f);
    EXPECT_FLOAT_EQ(agc.ManualGainFactor, std::pow(10.0, -0.3));
}

TEST(Agc, SettlesAWeakToneAtTheReferenceOrAtTheGainCeiling) {
    CChannelAgc agc = MakeAgc();
    const ToneRun run = RunTone(agc, 0.01, 6.0);
    EXPECT_NEAR(run.last, 0.1778, 0.0005); // 10^(-15/20)
    EXPECT_NEAR(20.0 * std::log10(agc.AgcGain), 25.0, 0.05);

    CChannelAgc capped = MakeAgc(20.0);
    EXPECT_NEAR(RunTone(capped, 0.01, 6.0).last, 0.1, 1e-5);
}

TEST(Agc, NoOutputExceedsMagnitudeOneAfterAStep) {
    CChannelAgc agc = MakeAgc();
    RunTone(agc, 0.001, 3.0); // the gain climbs towards the ceiling
    const ToneRun strong = RunTone(agc, 0.9, 0.5);
    EXPECT_LE(strong.largest, 1.0 + 1e-6);
    // The gain then falls and the output settles back at the reference.
    EXPECT_NEAR(RunTone(agc, 0.9, 1.0).last, 0.1778, 0.001);
}

TEST(Agc, FirstBlockAfterSwitchingOnStartsTheDetectorAtTheFirstSample) {
    CChannelAgc agc = MakeAgc();
    std::vector<float> x = chain_test::ComplexTone(1, 0.0, kFs, 0.5);
    agc.ApplyAgc(x.data(), 1);
    // L = 0.5 from the first sample; R / L - 1 < 0, so the gain falls at the attack speed.
    const double r = std::pow(10.0, -0.75);
    const double g = 1.0 + (r / 0.5 - 1.0) * agc.AgcAttackCoefficient;
    EXPECT_NEAR(agc.AgcLevel, 0.5, 1e-7);
    EXPECT_NEAR(agc.AgcGain, g, 1e-6);
    EXPECT_NEAR(x[0], 0.5 * g, 1e-6);
}

TEST(FixedGain, ZeroDecibelsPassesUnclippedAndAnyOtherGainClipsBothComponents) {
    CChannelAgc agc;
    const std::vector<float> loud = {1.5f, -2.0f, 0.5f, 0.25f, -0.75f, 3.0f};
    std::vector<float> x = loud;
    agc.ApplyGainStage(x.data(), 3);
    EXPECT_EQ(x, loud);

    agc.ManualGain = 0.01;
    agc.UpdateGainFactor();
    agc.ApplyGainStage(x.data(), 3);
    const float g = agc.ManualGainFactor;
    const std::vector<float> expected = {1.0f, -1.0f, 0.5f * g, 0.25f * g, -0.75f * g, 1.0f};
    EXPECT_EQ(x, expected);
}

} // namespace
