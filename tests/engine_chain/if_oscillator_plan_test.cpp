// The IF chain's oscillator plan and the reduction of oscillator frequencies.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/device/if_oscillator_plan.h"

namespace {

TEST(IfOscillatorPlan, SidebandModesCentreTheFilterAndNotchesMoveTheirFrequencyToZero) {
    IfTuning usb{kUpperSidebandMode, 1000, 3000, 0, {false, false}, {0, 0}};
    IfOscillatorPlan plan = PlanIfOscillators(usb);
    EXPECT_EQ(plan.DemodShift, -1000);
    // The filter is centred half its 3000 Hz width above the demodulator frequency, so the shift
    // is minus 1500; BackShift later undoes it and leaves only DemodShift.
    EXPECT_EQ(plan.FilterShift, -1500);
    EXPECT_EQ(plan.Notch[0], 0);
    EXPECT_EQ(plan.Notch[1], 0);
    EXPECT_EQ(plan.BackShift, 1500);

    usb.NotchEnabled[0] = true;
    usb.NotchFrequency[0] = 2000;
    plan = PlanIfOscillators(usb);
    // A tone at 2000 stands at 2000 - 1000 - 1500 = -500 after the first two shifts, so +500
    // brings it to zero. BackShift shrinks by the same 500.
    EXPECT_EQ(plan.Notch[0], 500);
    EXPECT_EQ(plan.BackShift, 1000);

    // Lower sideband with a shift and both notches: a component at DDC2 offset x meets notch i
    // at x - NotchFrequency[i] and leaves at x - D.
    const IfTuning lsb{kLowerSidebandMode, -300, 2401, 50, {true, true}, {-1000, 400}};
    plan = PlanIfOscillators(lsb);
    // The odd width 2401 halves to 1200 in integer division, and the lower sideband subtracts it
    // from the shift of 50.
    EXPECT_EQ(plan.FilterShift, -(50 - 1200));
    for (int64_t x : {-5000, 0, 777}) {
        const int64_t atFilter = x + plan.DemodShift + plan.FilterShift;
        const int64_t atNotch0 = atFilter + plan.Notch[0];
        const int64_t atNotch1 = atNotch0 + plan.Notch[1];
        EXPECT_EQ(atNotch0, x + 1000);
        EXPECT_EQ(atNotch1, x - 400);
        EXPECT_EQ(atNotch1 + plan.BackShift, x + 300);
    }
    // Every other mode centres the filter on the shift alone.
    const IfTuning am{1, 0, 6000, -250, {false, false}, {0, 0}};
    EXPECT_EQ(PlanIfOscillators(am).FilterShift, 250);
}

TEST(IfOscillatorPlan, ExtremeOffsetsDoNotOverflow) {
    const IfTuning t{kUpperSidebandMode, INT32_MIN,     UINT32_MAX,
                     INT32_MAX,          {true, false}, {INT32_MAX, 0}};
    const IfOscillatorPlan plan = PlanIfOscillators(t);
    EXPECT_EQ(plan.DemodShift, -int64_t{INT32_MIN});
    // The sum is 4294967294, beyond 32 bits, so the plan has to compute in int64_t.
    EXPECT_EQ(plan.FilterShift, -(int64_t{INT32_MAX} + UINT32_MAX / 2));
    // Notch 1 is off and left out; the remaining shifts must still cancel down to DemodShift.
    const int64_t total = plan.DemodShift + plan.FilterShift + plan.Notch[0] + plan.BackShift;
    EXPECT_EQ(total, -int64_t{INT32_MIN});
}

TEST(ReduceFrequency, FoldsIntoOneRateWideBandAroundZero) {
    const struct {
        int64_t hz;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {1000, 1000},
        {-1000, -1000},
        {39999, 39999},
        {40000, -40000},
        {-40000, -40000},
        {80000, 0},
        {120000, -40000},
        {79999, -1},
        {-80001, -1},
        {int64_t{5} << 32, 36480},
    };
    // Results lie in [-40000, 40000): the upper edge folds to the lower one. The last input has
    // all low 32 bits clear, so narrowing it before the reduction would give 0 instead of 36480.
    for (const auto& c : cases) {
        EXPECT_EQ(ReduceFrequency(c.hz, 80000), c.expected) << c.hz;
    }
}

} // namespace
