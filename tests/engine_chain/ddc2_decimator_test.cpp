// The DDC2 decimation plan and the two-stage resampler that carries it out.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "engine/device/ddc2_decimator.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/exact_sample_rate.h"
#include "signals.h"

namespace {

// The overall factor of a plan's active stages as a reduced fraction up / down.
struct Ratio {
    uint64_t Up = 1;
    uint64_t Down = 1;
};
Ratio PlanRatio(const DecimationPlan& p) {
    Ratio r;
    if (IsStage1Active(p)) {
        r.Up *= p.Stage1Up;
        r.Down *= p.Stage1Down;
    }
    if (IsStage2Active(p)) {
        r.Up *= p.Stage2Up;
        r.Down *= p.Stage2Down;
    }
    const uint64_t g = std::gcd(r.Up, r.Down);
    return {r.Up / g, r.Down / g};
}

TEST(DecimationPlanTable, BringsEveryTypeFromSixUpToExactly80000) {
    for (uint32_t type = 6; type < kDDCTypeCount; ++type) {
        const DecimationPlan& plan = DecimationPlanTable[type];
        ASSERT_TRUE(IsStage1Active(plan)) << type;
        const Ratio r = PlanRatio(plan);
        // 100 MHz / d x up / down = 80,000 in exact integers, with d = 100 MHz / exact rate.
        const double exact = ExactSampleRate(DDCTypeTable[type].SampleRate);
        EXPECT_NEAR(exact * r.Up / r.Down, 80000.0, 1e-6) << type;
        EXPECT_EQ(uint64_t{100'000'000} * r.Up * 2 % (uint64_t{80000} * r.Down), 0u) << type;

        CDdc2Decimator decimator;
        decimator.Configure(plan, exact);
        EXPECT_NEAR(decimator.OutputRate(), 80000.0, 1e-6) << type;
    }
    for (uint32_t type = 0; type < 6; ++type) {
        EXPECT_FALSE(IsStage1Active(DecimationPlanTable[type])) << type;
        EXPECT_FALSE(IsStage2Active(DecimationPlanTable[type])) << type;
    }
}

TEST(DecimationPlanTable, StageTwoCountsOnlyBehindAnActiveStageOne) {
    const DecimationPlan stage2Only{0, 1, 1, 10000, 100, 1, 2, 1000};
    EXPECT_FALSE(IsStage2Active(stage2Only));
    EXPECT_TRUE(IsStage1Active(DecimationPlanTable[9]));
    EXPECT_FALSE(IsStage2Active(DecimationPlanTable[9]));
    EXPECT_TRUE(IsStage2Active(DecimationPlanTable[25]));
}

// Streams `inputs` samples of a complex tone at f through the decimator in blocks of
// `block`; returns the output.
std::vector<float> Decimate(CDdc2Decimator& d, double rate, uint64_t inputs, uint32_t block,
                            double f) {
    std::vector<float> out;
    for (uint64_t k = 0; k < inputs; k += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, inputs - k));
        std::vector<float> x = chain_test::ComplexTone(n, f, rate, 1.0, 2.0 * M_PI * f * k / rate);
        const uint32_t produced = d.Process(x.data(), n);
        out.insert(out.end(), x.begin(), x.begin() + 2 * produced);
    }
    return out;
}

double TailRms(const std::vector<float>& x) {
    return chain_test::Rms(x, x.size() / 2) * std::sqrt(2.0);
}

TEST(Ddc2Decimator, DeliversExactly80000SamplesPerSecondAndKeepsThePassBand) {
    // Type 9 with one stage, type 25 (exact rate 8333333.33...) and type 7 with two or more.
    for (uint32_t type : {7u, 9u, 12u, 25u}) {
        const double rate = ExactSampleRate(DDCTypeTable[type].SampleRate);
        const DecimationPlan& plan = DecimationPlanTable[type];
        const Ratio r = PlanRatio(plan);
        // A whole number of cycles of both stages' factors.
        const uint64_t cycle =
            uint64_t{plan.Stage1Down} * (IsStage2Active(plan) ? plan.Stage2Down : 1);
        const uint64_t inputs = cycle * (type == 25 ? 300 : 100);
        CDdc2Decimator d;
        d.Configure(plan, rate);
        const std::vector<float> out = Decimate(d, rate, inputs, 8192, 12000.0);
        EXPECT_EQ(out.size() / 2, inputs / r.Down * r.Up) << type;
        EXPECT_NEAR(TailRms(out), 1.0, 0.02) << type;

        CDdc2Decimator stop;
        stop.Configure(plan, rate);
        // Far outside the 64 kHz DDC2 band the stages suppress the tone.
        EXPECT_LT(TailRms(Decimate(stop, rate, inputs, 8192, 45000.0)), 0.01) << type;
    }
}

} // namespace
