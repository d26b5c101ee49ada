// The IF chain on DDC2 blocks the test makes: the oscillator plan in action, the demodulator
// filter's pass band, the notches, the level meter and the re-rating for a new DDC2 type.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/device/if_chain.h"
#include "signals.h"

namespace {

constexpr uint32_t kFs = 50000;
constexpr uint32_t kBandwidth = 40000;
constexpr uint32_t kAm = 1;

class IfChainTest : public ::testing::Test {
protected:
    IfChainTest() { chain.ResetIfDefaults(kFs, kBandwidth); }

    // Runs `seconds` of a complex tone at DDC2 offset f through the chain in blocks of n and
    // returns the output from the second half on.
    std::vector<float> Pass(double f, uint32_t mode, double seconds = 0.2, uint32_t n = 1000) {
        chain.UpdateOscillators(mode);
        const uint32_t total = static_cast<uint32_t>(seconds * kFs);
        std::vector<float> out;
        std::vector<float> copy(2 * n);
        for (uint32_t k = 0; k < total; k += n) {
            std::vector<float> x = chain_test::ComplexTone(n, f, kFs, 1.0, 2 * M_PI * f * k / kFs);
            chain.RunIfChain(x.data(), n, copy.data());
            if (k >= total / 2) {
                out.insert(out.end(), x.begin(), x.end());
            }
        }
        return out;
    }

    // Magnitude of the output tone and its frequency from the phase advance per sample.
    static double Level(const std::vector<float>& x) { return chain_test::Rms(x) * std::sqrt(2.0); }
    static double Frequency(const std::vector<float>& x) {
        double sum = 0.0;
        for (size_t k = 1; k < x.size() / 2; ++k) {
            const double re = x[2 * k] * x[2 * k - 2] + x[2 * k + 1] * x[2 * k - 1];
            const double im = x[2 * k + 1] * x[2 * k - 2] - x[2 * k] * x[2 * k - 1];
            sum += std::atan2(im, re);
        }
        return sum / (x.size() / 2 - 1) * kFs / (2 * M_PI);
    }

    CIfChain chain;
};

TEST_F(IfChainTest, UpperSidebandPassesItsBandAndLeavesItAtZeroToFilterWidth) {
    chain.DemodulatorFrequency = 1000;
    chain.DemodulatorFilterBandwidth = 3000;
    chain.DemodulatorFilter.SetHighCutoff(1500);
    for (double f : {1500.0, 2500.0, 3500.0}) {
        const std::vector<float> out = Pass(f, 5);
        EXPECT_NEAR(Level(out), 1.0, 0.05) << f;
        EXPECT_NEAR(Frequency(out), f - 1000.0, 1.0) << f;
    }
    for (double f : {-500.0, 500.0, 5500.0}) {
        EXPECT_LT(Level(Pass(f, 5)), 0.01) << f;
    }
}

TEST_F(IfChainTest, NotchRemovesItsToneWhileANeighbourPasses) {
    chain.DemodulatorFilterBandwidth = 10000;
    chain.DemodulatorFilter.SetHighCutoff(5000);
    chain.NotchEnabled[0] = 1;
    chain.NotchFrequency[0] = 2000;
    EXPECT_LT(Level(Pass(2000.0, kAm)), 0.01);
    const std::vector<float> neighbour = Pass(3000.0, kAm);
    EXPECT_NEAR(Level(neighbour), 1.0, 0.05);
    EXPECT_NEAR(Frequency(neighbour), 3000.0, 1.0);
    // The second notch works behind the first one.
    chain.NotchEnabled[1] = 1;
    chain.NotchFrequency[1] = 3000;
    EXPECT_LT(Level(Pass(3000.0, kAm)), 0.01);
    EXPECT_NEAR(Level(Pass(-1000.0, kAm)), 1.0, 0.05);
}

TEST_F(IfChainTest, LevelMeterReadsTheFilteredBlockWithTheScale) {
    chain.SignalLevelScale = 1.0f;
    Pass(1000.0, kAm);
    EXPECT_NEAR(chain.SignalLevelPeak, 1.0, 0.02);
    EXPECT_NEAR(chain.SignalLevelRMS, 0.7071, 0.01);
    chain.SignalLevelScale = 0.5f;
    Pass(1000.0, kAm);
    EXPECT_NEAR(chain.SignalLevelRMS, 0.35355, 0.005);
    // Out of the demodulator filter's band the meter reads almost nothing.
    Pass(10000.0, kAm);
    EXPECT_LT(chain.SignalLevelRMS, 0.001);
}

TEST_F(IfChainTest, OffsetsAtMultiplesOfHalfTheRateKeepTheChainFinite) {
    const int32_t halfRate = kFs / 2;
    for (int32_t d : {halfRate, -halfRate, 2 * halfRate, 3 * halfRate, INT32_MAX, INT32_MIN}) {
        chain.DemodulatorFrequency = d;
        chain.NotchEnabled[0] = 1;
        chain.NotchFrequency[0] = -3 * halfRate;
        chain.DemodulatorFilterShift = halfRate;
        for (float v : Pass(1000.0, 5, 0.05)) {
            ASSERT_TRUE(std::isfinite(v)) << d;
        }
    }
}

TEST_F(IfChainTest, NewDdc2RateReratesTheStagesAndClampsTheFilterBandwidth) {
    chain.DemodulatorFilterBandwidth = 64000;
    chain.SetDDC2Rate(25000, 20000);
    EXPECT_EQ(chain.DemodulatorFilterBandwidth, 20000u);
    EXPECT_EQ(chain.DemodulatorFilter.GetInputRate(), 25000.0);
    EXPECT_EQ(chain.DemodulatorFilter.GetHighCutoff(), 10000.0);
    EXPECT_EQ(chain.IFBandFilter.GetHighCutoff(), 10000.0);
    EXPECT_EQ(chain.NotchFilter[1].GetLowCutoff(), 500.0);
    EXPECT_EQ(chain.DemodShiftOscillator.GetRate(), 25000);
    chain.SetDDC2Rate(80000, 64000);
    EXPECT_EQ(chain.IFBandFilter.GetHighCutoff(), 15000.0); // wide bands stop at 15 kHz
    EXPECT_EQ(chain.DemodulatorFilterBandwidth, 20000u);
}

} // namespace
