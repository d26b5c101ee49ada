// The calibration curve: held values at the ends and on either side of 50 MHz, interpolation
// between points, tables without points on both sides of 50 MHz, and the sampled curve.
#include "engine/device/calibration_table.h"
#include "engine/transport/calibration_curve.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

CalibrationCurve CurveOf(std::initializer_list<CalibrationEntry> points) {
    std::unique_ptr<CalibrationEntry[]> entries(new CalibrationEntry[points.size()]);
    std::copy(points.begin(), points.end(), entries.get());
    CalibrationCurve curve;
    curve.Assign(std::move(entries), static_cast<uint16_t>(points.size()));
    return curve;
}

CalibrationCurve DefaultCurve() {
    std::unique_ptr<CalibrationEntry[]> entries(new CalibrationEntry[kDefaultCalibrationCount]);
    std::copy(DefaultCalibrationTable, DefaultCalibrationTable + kDefaultCalibrationCount,
              entries.get());
    CalibrationCurve curve;
    curve.Assign(std::move(entries), kDefaultCalibrationCount);
    return curve;
}

struct Point {
    uint32_t Hz;
    float Db;
};

void ExpectValues(const CalibrationCurve& curve, std::initializer_list<Point> points) {
    for (Point p : points)
        EXPECT_FLOAT_EQ(curve.Value(p.Hz), p.Db) << p.Hz << " Hz";
}

// The default table has 35 MHz as its last point below 50 MHz and 58 MHz as its first above.
TEST(CalibrationCurve, HoldsTheEndsAndBothSidesOfTheFold) {
    ExpectValues(DefaultCurve(), {
                                     {0, 14.10f},
                                     {100000, 14.10f},
                                     {1000000, 13.80f},   // a point
                                     {3000000, 13.80f},   // between two equal points
                                     {15000000, 14.50f},  // 1380 + 10/20 of 140
                                     {35000000, 16.70f},  // the last point below 50 MHz
                                     {40000000, 16.70f},  // held up to 50 MHz
                                     {49999999, 16.70f},  //
                                     {50000001, 22.20f},  // held from 50 MHz
                                     {58000000, 22.20f},  // the first point above
                                     {59000000, 20.80f},  // halfway to 60 MHz (1940)
                                     {60000000, 19.40f},  //
                                     {85000000, 23.50f},  // the last point
                                     {0xFFFFFFFF, 23.50f} //
                                 });
}

TEST(CalibrationCurve, ExactlyFiftyMegahertzIsInterpolatedAcrossTheFold) {
    // 1670 + 15/23 of 550, in 0.01 dB.
    EXPECT_FLOAT_EQ(DefaultCurve().Value(50000000), 20.2869565f);
}

TEST(CalibrationCurve, OnePointHoldsEverywhere) {
    CalibrationCurve curve = CurveOf({{20000000, -250, 0}});
    ExpectValues(curve, {{0, -2.5f}, {20000000, -2.5f}, {99000000, -2.5f}});
    float values[4];
    curve.Curve(50000000, 100000000, values, 4);
    for (float v : values)
        EXPECT_FLOAT_EQ(v, -2.5f);
}

TEST(CalibrationCurve, WithoutPointsOnBothSidesOfTheFoldItInterpolates) {
    // Only the last point lies above 50 MHz: no hold.
    ExpectValues(CurveOf({{10000000, 100, 0}, {40000000, 400, 0}, {60000000, 600, 0}}),
                 {{45000000, 4.5f}, {50000000, 5.0f}, {55000000, 5.5f}});
    // Every point above 50 MHz: the first one is no last point below the fold.
    ExpectValues(CurveOf({{60000000, 600, 0}, {80000000, 800, 0}, {90000000, 900, 0}}),
                 {{55000000, 6.0f}, {70000000, 7.0f}, {85000000, 8.5f}});
    // Every point below.
    ExpectValues(CurveOf({{1000000, 100, 0}, {10000000, 200, 0}, {30000000, 400, 0}}),
                 {{20000000, 3.0f}, {60000000, 4.0f}});
}

TEST(CalibrationCurve, EmptyTableIsZeroDecibels) {
    CalibrationCurve curve;
    EXPECT_TRUE(curve.Empty());
    EXPECT_EQ(curve.Value(15000000), 0.0f);
    float values[3] = {1, 1, 1};
    curve.Curve(15000000, 3000, values, 3);
    EXPECT_EQ(std::vector<float>(values, values + 3), std::vector<float>(3, 0.0f));
}

TEST(CalibrationCurve, CurveSamplesFromTheLowerEdge) {
    const CalibrationCurve curve = DefaultCurve();
    float values[4];
    curve.Curve(20000000, 2000000, values, 4); // 19, 19.5, 20 and 20.5 MHz
    EXPECT_FLOAT_EQ(values[0], 14.78f);
    EXPECT_FLOAT_EQ(values[1], 14.815f);
    EXPECT_FLOAT_EQ(values[2], 14.85f);
    EXPECT_FLOAT_EQ(values[3], 14.885f);

    // Several values per hertz repeat the value of that whole hertz.
    float fine[4];
    curve.Curve(15000001, 2, fine, 4); // 15000000, 15000000.5, 15000001, 15000001.5
    EXPECT_EQ(fine[0], curve.Value(15000000));
    EXPECT_EQ(fine[1], fine[0]);
    EXPECT_EQ(fine[2], curve.Value(15000001));
    EXPECT_EQ(fine[3], fine[2]);
}

// The lower edge is computed in 32-bit unsigned arithmetic, as the receiver's frequencies are.
TEST(CalibrationCurve, LowerEdgeBelowZeroWraps) {
    float values[6];
    DefaultCurve().Curve(100000, 1000000, values, 6); // from 2^32 - 400000 in steps of 166,666.7
    EXPECT_FLOAT_EQ(values[0], 23.50f);
    EXPECT_FLOAT_EQ(values[1], 23.50f);
    EXPECT_FLOAT_EQ(values[2], 23.50f);
    EXPECT_FLOAT_EQ(values[3], 14.10f); // 100,000 Hz: past 2^32 the whole hertz wraps too
}

} // namespace
