// The pure helpers of DDC1 streaming: exact rates, the DDC2 mixer table, block conversion and
// the own-callback mark.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/device/callback_scope.h"
#include "engine/device/ddc1_conversion.h"
#include "engine/device/ddc2_mixer_table.h"
#include "engine/device/exact_sample_rate.h"

namespace {

// Compares doubles exactly. 416667 stands for 1250000/3 and becomes 416666.67, whereas 1666666 is
// the third rounded down and must stay as it is, like whole rates and 0.
TEST(ExactSampleRate, RoundedThirdsBecomeExactAndOtherRatesStay) {
    const struct {
        uint32_t rate;
        double exact;
    } cases[] = {
        {416667, 416666.6666666667},
        {833333, 833333.3333333334},
        {1666667, 1666666.6666666667},
        {3333333, 3333333.3333333335},
        {8333333, 8333333.333333333},
        {16666667, 16666666.666666666},
        {33333333, 33333333.333333332},
        {1666666, 1666666.0},
        {25000, 25000.0},
        {40000000, 40000000.0},
        {0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExactSampleRate(c.rate), c.exact) << c.rate;
    }
}

// Entry k holds cos and -sin of 2 pi (k + 1) / size. At k = 19999 of 80000 that is a quarter turn,
// giving (0, -1), and at k = 39999 half a turn, giving (-1, 0).
TEST(DDC2MixerTable, HoldsOnePeriodStartingOneStepIn) {
    DDC2MixerTable table;
    EXPECT_EQ(table.Entries(), nullptr);
    ASSERT_TRUE(table.Build(80000));
    ASSERT_EQ(table.Size(), 80000u);
    const float* e = table.Entries();
    for (uint32_t k : {0u, 1u, 19999u, 39999u, 60000u, 79999u}) {
        const double angle = 2.0 * M_PI * (k + 1) / 80000.0;
        EXPECT_NEAR(e[2 * k], std::cos(angle), 1e-6) << k;
        EXPECT_NEAR(e[2 * k + 1], -std::sin(angle), 1e-6) << k;
    }
    // The last entry closes the period at angle 2 pi.
    EXPECT_NEAR(e[2 * 79999], 1.0f, 1e-7);
    EXPECT_NEAR(e[2 * 79999 + 1], 0.0f, 1e-6);

    // A second Build replaces the table with one of the new size, and Release returns it to the
    // empty state it had at construction.
    ASSERT_TRUE(table.Build(25000));
    EXPECT_EQ(table.Size(), 25000u);
    EXPECT_NEAR(table.Entries()[1], -std::sin(2.0 * M_PI / 25000.0), 1e-7);
    table.Release();
    EXPECT_EQ(table.Entries(), nullptr);
    EXPECT_EQ(table.Size(), 0u);
}

TEST(DDC1Conversion, ScalesEachComponentToFullScaleOne) {
    const int32_t wide[] = {INT32_MIN, INT32_MAX, 1, -1, 1 << 30, 0};
    std::vector<float> out(6, 99.0f);
    ConvertDDC1Block(wide, 3, 32, out.data());
    // INT32_MAX comes out as exactly 1.0 because a float cannot hold 1 - 2^-31 and rounds it up.
    // The 16-bit maximum below does fit and stays under 1.
    EXPECT_EQ(out, (std::vector<float>{-1.0f, 1.0f, 4.656612873077393e-10f, -4.656612873077393e-10f,
                                       0.5f, 0.0f}));

    // Three samples are six components, so the 7 and the 99 at the end must not be converted and
    // the last two outputs keep their 99.
    const int16_t narrow[] = {INT16_MIN, INT16_MAX, 1, -4, 16384, 0, 7, 99};
    out.assign(8, 99.0f);
    ConvertDDC1Block(narrow, 3, 16, out.data());
    EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.999969482421875f, 3.0517578125e-05f,
                                       -1.220703125e-04f, 0.5f, 0.0f, 99.0f, 99.0f}));
}

// The scopes nest: while the inner one lives both receivers are marked, and its end removes only
// its own mark. Only the addresses of the two ints matter.
TEST(CallbackScope, MarksOnlyTheReceiverAndThreadWhoseCallbackRuns) {
    int first = 0;
    int second = 0;
    EXPECT_FALSE(CallbackScope::IsRunningCallbackOf(&first));
    {
        CallbackScope outer(&first);
        {
            CallbackScope inner(&second);
            EXPECT_TRUE(CallbackScope::IsRunningCallbackOf(&first));
            EXPECT_TRUE(CallbackScope::IsRunningCallbackOf(&second));
        }
        EXPECT_TRUE(CallbackScope::IsRunningCallbackOf(&first));
        EXPECT_FALSE(CallbackScope::IsRunningCallbackOf(&second));
        // Starts as true so that the false below can only come from the other thread, and join
        // makes the result readable here.
        bool seenElsewhere = true;
        std::thread([&] { seenElsewhere = CallbackScope::IsRunningCallbackOf(&first); }).join();
        EXPECT_FALSE(seenElsewhere);
    }
    EXPECT_FALSE(CallbackScope::IsRunningCallbackOf(&first));
}

} // namespace
