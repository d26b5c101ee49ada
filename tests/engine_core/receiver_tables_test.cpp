// The DDC type table and the built-in calibration table against their definitions.
#include "engine/device/calibration_table.h"
#include "engine/device/ddc_type_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// The divisor of the 100 MHz clock for each type.
constexpr double kDivisor[kDDCTypeCount] = {
    4000, 3125, 2500, 2000, 1600, 1250, 1000, 800, 625, 500, 400, 320, 250, 200, 160, 125, 100,
    80,   60,   50,   40,   30,   25,   20,   16,  12,  10,  8,   6,   5,   4,   3,   2.5};

// Type 0, for example, divides 100 MHz by 4000: 25000 samples per second and, at 0.8 of that, a
// bandwidth of 20000.
TEST(DDCTypeTable, RatesBitsAndBandwidthsFollowTheDivisors) {
    // Rows whose bandwidth is not 0.8 of the rate.
    const std::map<uint32_t, uint32_t> otherBandwidth = {
        {1, 24'000},     {8, 125'000},     {18, 1'250'000},  {21, 2'500'000},
        {25, 6'400'000}, {28, 12'500'000}, {31, 25'000'000},
    };
    for (uint32_t type = 0; type < kDDCTypeCount; ++type) {
        SCOPED_TRACE(type);
        const DDCInfo& row = DDCTypeTable[type];
        // Rounded to nearest, which matters where the divisor does not go evenly: 100 MHz / 60 is
        // 1666666.67 and the table holds 1666667.
        EXPECT_EQ(row.SampleRate, std::llround(1e8 / kDivisor[type]));
        // The change to 16 bits comes at type 22, divisor 25, which is 4 MS/s.
        EXPECT_EQ(row.BitsPerSample, type < 22 ? 32u : 16u);
        auto other = otherBandwidth.find(type);
        uint32_t bandwidth = other != otherBandwidth.end()
                                 ? other->second
                                 : static_cast<uint32_t>(std::llround(0.8 * row.SampleRate));
        EXPECT_EQ(row.Bandwidth, bandwidth);
    }
    // Written out as plain numbers, so that these three rows are checked without relying on the
    // divisor list.
    EXPECT_EQ(DDCTypeTable[32].SampleRate, 40'000'000u);
    EXPECT_EQ(DDCTypeTable[18].SampleRate, 1'666'667u);
    EXPECT_EQ(DDCTypeTable[31].SampleRate, 33'333'333u);
}

TEST(DefaultCalibrationTable, NineAscendingPointsInHundredthsOfADecibel) {
    const uint32_t frequency[] = {100'000,    1'000'000,  5'000'000,  25'000'000, 35'000'000,
                                  58'000'000, 60'000'000, 80'000'000, 85'000'000};
    const double dB[] = {14.10, 13.80, 13.80, 15.20, 16.70, 22.20, 19.40, 19.60, 23.50};
    // The bound is the table's own count, while both arrays above hold nine values: they have to
    // grow with it.
    for (uint32_t i = 0; i < kDefaultCalibrationCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DefaultCalibrationTable[i].Frequency, frequency[i]);
        // The stored integer 1410 stands for 14.10 dB.
        EXPECT_DOUBLE_EQ(DefaultCalibrationTable[i].Value / 100.0, dB[i]);
        EXPECT_EQ(DefaultCalibrationTable[i].Reserved, 0u);
    }
}

} // namespace
