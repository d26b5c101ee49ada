/*
 * Checks MakeWindow against closed-form values that Reference works out sample by sample. Make
 * runs the generator into a buffer two samples longer than asked and filled with -7.0, so a test
 * sees both the values and where writing stopped. Small windows with known values come first, then
 * a sweep over types, lengths and the three layouts, then defaults, single samples and rejected
 * arguments.
 */
#include "dsp/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Closed forms of the whole window w(n), n = 0..L-1, written independently of the generator.
double Reference(uint32_t type, double n, double L, double alpha, double sigma) {
    // D is the distance from the first sample to the last, so L must be at least 2: with L = 1
    // several cases would divide zero by zero.
    const double D = L - 1;
    const double x = 2 * kPi * n / D;
    switch (type) {
    case 0:
        return 1;
    case 1:
        // Dividing by L rather than D keeps the ends above zero: for L = 5, n = 0 gives 1 - 4/5 =
        // 0.2 and n = 2 gives 1.
        return 1 - std::abs(2 * n - D) / L;
    case 2:
        return std::sin(kPi * n / D);
    case 3:
        return 0.54 - 0.46 * std::cos(x);
    case 4:
        return (1 - alpha) / 2 - 0.5 * std::cos(x) + alpha / 2 * std::cos(2 * x);
    case 5:
        return 0.5 * (1 - std::cos(x));
    case 6: {
        const double t = 2 * n / D - 1;
        // t runs from -1 to 1 and is exactly 0 at the centre of an odd length, where the quotient
        // would be NaN.
        return t == 0 ? 1 : std::sin(kPi * t) / (kPi * t);
    }
    case 7:
        // The distance from the centre is measured in units of sigma times half the width, so the
        // ends are exp(-0.5 / sigma^2), about 0.010 for sigma 0.33.
        return std::exp(-0.5 * std::pow((n - D / 2) / (sigma * D / 2), 2));
    case 8:
        return 0.62 - 0.48 * std::abs(n / D - 0.5) - 0.38 * std::cos(x);
    case 9:
        return 0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2 * x) -
               0.012604 * std::cos(3 * x);
    case 10:
        return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
               0.01168 * std::cos(3 * x);
    case 11:
        return 0.3635819 - 0.4891775 * std::cos(x) + 0.1365995 * std::cos(2 * x) -
               0.0106411 * std::cos(3 * x);
    default:
        // The peak is not scaled to 1: at the centre the terms add up to 1 + 1.93 + 1.29 + 0.388 +
        // 0.032 = 4.64.
        return 1 - 1.93 * std::cos(x) + 1.29 * std::cos(2 * x) - 0.388 * std::cos(3 * x) +
               0.032 * std::cos(4 * x);
    }
}

// Returns the whole buffer, fill included; the generator's count goes out through written when
// that is not null.
std::vector<double> Make(uint32_t type, uint32_t length, uint32_t mode, const double* params,
                         uint32_t* written = nullptr) {
    std::vector<double> out(length + 2, -7.0);
    const uint32_t n = MakeWindow(type, out.data(), params, length, mode);
    if (written) {
        *written = n;
    }
    return out;
}

TEST(MakeWindow, HannExamplesInEveryLayout) {
    uint32_t n = 0;
    const auto whole = Make(WindowHann, 7, WindowWhole, nullptr, &n);
    EXPECT_EQ(n, 7u);
    const double expectedWhole[] = {0, 0.25, 0.75, 1, 0.75, 0.25, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(whole[i], expectedWhole[i], 1e-15) << i;
    }
    EXPECT_EQ(whole[7], -7.0) << "nothing written past the window";

    const auto fromCentre = Make(WindowHann, 7, WindowFromCentre, nullptr, &n);
    EXPECT_EQ(n, 4u);
    const auto firstHalf = Make(WindowHann, 7, WindowFirstHalf, nullptr, &n);
    EXPECT_EQ(n, 4u);
    const double expectedHalf[] = {0, 0.25, 0.75, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(firstHalf[i], expectedHalf[i], 1e-15) << i;
        // The centre-first layout is the first half reversed, so i = 0 is compared with
        // expectedHalf[3] = 1.
        EXPECT_NEAR(fromCentre[i], expectedHalf[3 - i], 1e-15) << i;
    }
    EXPECT_EQ(fromCentre[4], -7.0);
}

TEST(MakeWindow, TriangularDividesByTheLengthAndEvenLengthsShareTheMiddle) {
    const auto tri = Make(WindowTriangular, 5, WindowWhole, nullptr);
    const double expected[] = {0.2, 0.6, 1.0, 0.6, 0.2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(tri[i], expected[i], 1e-15) << i;
    }
    const auto even = Make(WindowBlackmanHarris, 8, WindowWhole, nullptr);
    // With D = 7, samples 3 and 4 both lie half a step from the centre at 3.5, and they must agree
    // bit for bit, not just closely.
    EXPECT_EQ(even[3], even[4]);
    EXPECT_NEAR(even[3], Reference(WindowBlackmanHarris, 3, 8, 0, 0), 1e-15);
}

TEST(MakeWindow, LanczosCentreIsExactlyOneAndItsEndsVanish) {
    const auto w = Make(WindowLanczos, 9, WindowWhole, nullptr);
    EXPECT_EQ(w[4], 1.0);
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[8], 0.0, 1e-15);
}

// Every type, every layout, odd and even lengths, against the closed forms; the parameters
// are not the defaults, so their use is checked too.
TEST(MakeWindow, EveryTypeAndLayoutMatchesItsClosedForm) {
    const double params[2] = {0.21, 0.33};
    for (uint32_t type = 0; type < kWindowTypeCount; ++type) {
        for (uint32_t L : {2u, 3u, 8u, 31u, 128u, 1023u}) {
            // Rounding up keeps the centre sample of odd lengths in the half: 31 gives 16, 8 gives
            // 4.
            const uint32_t H = (L + 1) / 2;
            uint32_t n = 0;
            const auto whole = Make(type, L, WindowWhole, params, &n);
            ASSERT_EQ(n, L);
            const auto first = Make(type, L, WindowFirstHalf, params, &n);
            ASSERT_EQ(n, H);
            const auto centre = Make(type, L, WindowFromCentre, params, &n);
            ASSERT_EQ(n, H);
            for (uint32_t i = 0; i < L; ++i) {
                const double ref = Reference(type, i, L, params[0], params[1]);
                ASSERT_NEAR(whole[i], ref, 1e-14) << "type " << type << " L " << L << " n " << i;
                if (i < H) {
                    ASSERT_NEAR(first[i], ref, 1e-14) << "type " << type << " L " << L;
                    ASSERT_NEAR(centre[H - 1 - i], ref, 1e-14) << "type " << type << " L " << L;
                }
            }
        }
    }
}

TEST(MakeWindow, DefaultsAndTheCentreValueOfASingleSample) {
    const double defaults[2] = {kDefaultWindowAlpha, kDefaultWindowSigma};
    for (uint32_t type = 0; type < kWindowTypeCount; ++type) {
        EXPECT_EQ(Make(type, 9, WindowWhole, nullptr), Make(type, 9, WindowWhole, defaults));
        uint32_t n = 0;
        const auto single = Make(type, 1, WindowWhole, defaults, &n);
        EXPECT_EQ(n, 1u);
        EXPECT_TRUE(std::isfinite(single[0])) << type;
        // A lone sample takes the peak value, which is the middle sample of a window of length 3.
        EXPECT_EQ(single[0], Make(type, 3, WindowWhole, defaults)[1]) << type;
        EXPECT_EQ(Make(type, 1, WindowFromCentre, defaults)[0], single[0]);
    }
    EXPECT_NEAR(Make(WindowFlatTop, 1, WindowWhole, nullptr)[0], 4.64, 1e-14);
}

TEST(MakeWindow, InvalidArgumentsWriteNothing) {
    struct {
        uint32_t type, length, mode;
    } cases[] = {{13, 8, WindowWhole},
                 {WindowHann, 0, WindowWhole},
                 {WindowHann, 8, 0},
                 {WindowHann, 8, 4},
                 {0xFFFFFFFF, 8, 1}};
    for (const auto& c : cases) {
        uint32_t n = 99;
        const auto out = Make(c.type, c.length, c.mode, nullptr, &n);
        EXPECT_EQ(n, 0u);
        // The fill must survive whole; for length 0 that is just the two extra samples.
        EXPECT_EQ(out, std::vector<double>(c.length + 2, -7.0));
    }
}

} // namespace
