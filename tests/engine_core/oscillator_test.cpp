// TOscillator against the exact phasor: mixing, tones, retunes with continuous phase, the
// half-rate frequencies, saturation and the cases that must change nothing.
#include "engine/demod/oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;
using Complex = std::complex<double>;

// A sample of 1 + 0j comes out of the mixer as the phasor it was multiplied by, so mixing these
// pairs makes the oscillator's own state readable.
std::vector<float> Ones(uint32_t count) {
    std::vector<float> pairs(2 * count, 0.0f);
    for (uint32_t i = 0; i < count; ++i)
        pairs[2 * i] = 1.0f;
    return pairs;
}

// Mixes `count` samples of 1 + 0j and returns the phasors the oscillator produced.
std::vector<Complex> Phasors(TOscillator& oscillator, uint32_t count) {
    std::vector<float> pairs = Ones(count);
    oscillator.Mix(pairs.data(), count);
    std::vector<Complex> out;
    for (uint32_t i = 0; i < count; ++i)
        out.emplace_back(pairs[2 * i], pairs[2 * i + 1]);
    return out;
}

// Compares sample n with the unit phasor at angle theta0 + omega * n. The wanted angle is computed
// afresh for each sample, so drift in the oscillator adds up against an exact value instead of
// cancelling. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectPhases(const std::vector<Complex>& got, double theta0, double omega,
                  double tolerance = 2e-6) {
    for (size_t n = 0; n < got.size(); ++n) {
        Complex want = std::polar(1.0, theta0 + omega * static_cast<double>(n));
        ASSERT_NEAR(got[n].real(), want.real(), tolerance) << "sample " << n;
        ASSERT_NEAR(got[n].imag(), want.imag(), tolerance) << "sample " << n;
    }
}

// At 48000 samples per second 1000 Hz turns once in 48 samples, so 2000 samples cover over 41
// turns, while 7 Hz covers only 0.29 of one. A negative frequency has to turn the other way.
TEST(Oscillator, MixRotatesByTheExactPhasorForEitherSign) {
    for (int32_t hz : {1000, -1000, 7, 11025, -23999}) {
        SCOPED_TRACE(hz);
        TOscillator oscillator;
        oscillator.SetFrequency(hz);
        ExpectPhases(Phasors(oscillator, 2000), 0.0, hz * kTwoPi / 48000);
    }
    // The default tuning (1000 Hz at 48000) starts at phase 0 too.
    TOscillator fresh;
    ExpectPhases(Phasors(fresh, 500), 0.0, 1000 * kTwoPi / 48000);
}

TEST(Oscillator, RetuneKeepsThePhaseContinuous) {
    TOscillator oscillator;
    oscillator.SetRate(100'000);
    oscillator.SetFrequency(3000);
    double omega1 = 3000 * kTwoPi / 100'000;
    // The phasors are dropped here: the call only moves the phase on by 777 samples. At 0.03 turn
    // each that is 23.31 turns, so the retuned oscillator has to start at 0.31 of a turn.
    Phasors(oscillator, 777);
    oscillator.SetFrequency(-12'345);
    double omega2 = -12'345 * kTwoPi / 100'000;
    ExpectPhases(Phasors(oscillator, 300), 777 * omega1, omega2, 1e-5);
    // A rate change retunes as well, from the phase reached.
    oscillator.SetRate(50'000);
    // The frequency is the same, but at half the rate each sample turns twice as far: -0.2469 of a
    // turn instead of -0.12345.
    double omega3 = -12'345 * kTwoPi / 50'000;
    ExpectPhases(Phasors(oscillator, 300), 777 * omega1 + 300 * omega2, omega3, 1e-5);
}

// Compared with EXPECT_EQ and not a tolerance: skipping 1234 samples has to leave a state that
// yields the very same floats as mixing them.
TEST(Oscillator, AdvanceMovesThePhaseLikeMixing) {
    TOscillator advanced, mixed;
    advanced.SetFrequency(4321);
    mixed.SetFrequency(4321);
    advanced.Advance(1234);
    Phasors(mixed, 1234);
    std::vector<Complex> a = Phasors(advanced, 50), b = Phasors(mixed, 50);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], b[i]);
}

TEST(Oscillator, FrequencyZeroLeavesMixedDataUntouchedAndResetsThePhase) {
    TOscillator oscillator;
    oscillator.SetFrequency(0);
    std::vector<float> data = {0.5f, -0.25f, 1e-30f, 3.0f, -7.5f, 0.125f};
    std::vector<float> copy = data;
    oscillator.Mix(data.data(), 3);
    oscillator.Advance(99);
    EXPECT_EQ(std::memcmp(data.data(), copy.data(), data.size() * sizeof(float)), 0);
    // Leaving 0 starts again from phase 0.
    oscillator.SetFrequency(500);
    ExpectPhases(Phasors(oscillator, 100), 0.0, 500 * kTwoPi / 48000);
}

// Both oscillators first run 333 samples, so that a phase reset by a repeated setting would show.
// The null pointers come with a count of 0 and must not be read.
TEST(Oscillator, RepeatedSettingsAndEmptyBlocksChangeNothing) {
    TOscillator touched, untouched;
    for (TOscillator* o : {&touched, &untouched}) {
        o->SetRate(96'000);
        o->SetFrequency(-5555);
        Phasors(*o, 333);
    }
    touched.SetRate(96'000);
    touched.SetFrequency(-5555);
    touched.Mix(nullptr, 0);
    touched.AddTone(nullptr, 0, 0.5f);
    touched.Advance(0);
    std::vector<Complex> a = Phasors(touched, 100), b = Phasors(untouched, 100);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << i; // bit-identical: no retune happened
}

TEST(Oscillator, RatesBelowTwoAreStoredAsTwo) {
    // Negative rates become 2 as well; their magnitude is not used.
    for (int32_t rate : {0, 1, -1, -48000}) {
        TOscillator oscillator;
        oscillator.SetRate(rate);
        EXPECT_EQ(oscillator.GetRate(), 2) << rate;
    }
}

// At these frequencies sin(omega) is 0 or a mere rounding residue, so a recurrence that divides by
// 2 sin(omega), as ScalarMixer below does, has no usable scale. 72000 Hz is 1.5 turns per sample
// and so alternates like 24000; -96000 Hz is two whole turns and stands still.
TEST(Oscillator, MultiplesOfHalfTheRateStayFiniteAndExact) {
    // +-Rate/2 alternates in sign; a multiple of Rate stands still.
    struct Case {
        int32_t hz;
        double sign;
    };
    for (Case c : {Case{24'000, -1.0}, Case{-24'000, -1.0}, Case{48'000, 1.0}, Case{72'000, -1.0},
                   Case{-96'000, 1.0}}) {
        SCOPED_TRACE(c.hz);
        TOscillator oscillator;
        oscillator.SetFrequency(c.hz);
        std::vector<Complex> got = Phasors(oscillator, 64);
        for (size_t n = 0; n < got.size(); ++n) {
            // Exact values are required: with sign -1 the real parts run 1, -1, 1, -1 and so on,
            // with sign 1 they stay at 1.
            ASSERT_EQ(got[n].real(), n % 2 && c.sign < 0 ? -1.0 : 1.0) << n;
            ASSERT_EQ(got[n].imag(), 0.0) << n;
        }
    }
    // Reached from a running phase, the phase carries on through it and out of it.
    TOscillator oscillator;
    Phasors(oscillator, 10);
    // Ten samples at 1000 Hz reach 10/48 of a turn, 75 degrees, so both components are non-zero
    // while the sign alternates.
    double theta = 10 * 1000 * kTwoPi / 48000;
    oscillator.SetFrequency(24'000);
    std::vector<Complex> alternating = Phasors(oscillator, 9);
    ExpectPhases(alternating, theta, kTwoPi / 2);
    for (size_t n = 1; n < alternating.size(); ++n)
        ASSERT_EQ(alternating[n], -alternating[n - 1]) << n;
    oscillator.SetFrequency(1000);
    // Nine half turns are an odd number: the phase leaves at 75 + 180 = 255 degrees, and losing
    // the alternation would flip every sign here.
    ExpectPhases(Phasors(oscillator, 100), theta + 9 * kTwoPi / 2, 1000 * kTwoPi / 48000, 1e-6);
}

TEST(Oscillator, AddToneAddsTheConjugatePhasorRounded) {
    TOscillator oscillator;
    oscillator.SetRate(1'000'000);
    oscillator.SetFrequency(1000);
    const float amplitude = 1.0f / 64;
    // 2^31 / 64 is 33554432, which a float holds exactly. The starting values run from -3000 to
    // 10993, so no sum comes near saturation.
    double scale = static_cast<float>(amplitude * 2147483648.0);
    std::vector<int32_t> pairs(2 * 1000);
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = static_cast<int32_t>(i * 7) - 3000;
    std::vector<int32_t> before = pairs;
    oscillator.AddTone(pairs.data(), 1000, amplitude);
    // 1000 samples make exactly one turn, which takes cosine and sine through both signs.
    double omega = 1000 * kTwoPi / 1'000'000;
    for (size_t n = 0; n < 1000; ++n) {
        // The recurrence drifts by far less than one unit at this amplitude.
        ASSERT_NEAR(pairs[2 * n], before[2 * n] + scale * std::cos(omega * n), 1.0) << n;
        ASSERT_NEAR(pairs[2 * n + 1], before[2 * n + 1] - scale * std::sin(omega * n), 1.0) << n;
    }
}

TEST(Oscillator, AddToneAtFrequencyZeroAddsTheTruncatedConstantToIOnly) {
    // 3.3e-9 * 2^31 = 7.09: truncated toward zero on either side.
    for (float amplitude : {3.3e-9f, -3.3e-9f}) {
        // Counts on both sides of four cover the leftover pairs of a loop that handles several
        // pairs at once.
        for (uint32_t count : {1u, 3u, 4u, 5u, 7u}) {
            SCOPED_TRACE(count);
            TOscillator oscillator;
            oscillator.SetFrequency(0);
            std::vector<int32_t> pairs(2 * count, 100);
            oscillator.AddTone(pairs.data(), count, amplitude);
            for (uint32_t i = 0; i < count; ++i) {
                // 100 + 7 and 100 - 7. Rounding down instead of toward zero would make the
                // negative case 92.
                EXPECT_EQ(pairs[2 * i], amplitude > 0 ? 107 : 93);
                EXPECT_EQ(pairs[2 * i + 1], 100);
            }
        }
    }
}

TEST(Oscillator, AddToneSaturatesInsteadOfWrapping) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    TOscillator constant;
    constant.SetFrequency(0);
    int32_t pairs[] = {kMax - 10, 5, kMin + 10, 5};
    constant.AddTone(pairs, 2, 1.0f); // the constant 2^31 itself does not fit either
    EXPECT_EQ(pairs[0], kMax);
    EXPECT_EQ(pairs[1], 5);
    // The constant is clamped to 2^31 - 1 before it is added, so the sum is 9; adding a full 2^31
    // would give 10.
    EXPECT_EQ(pairs[2], kMin + 10 + kMax);
    int32_t low[] = {kMin + 10, 5};
    constant.AddTone(low, 1, -1.0f);
    EXPECT_EQ(low[0], kMin);

    TOscillator tone; // 1000 Hz at 48000: the first sample has cos 1, sin 0
    int32_t high[] = {kMax - 10, kMin + 10};
    tone.AddTone(high, 1, 0.5f);
    EXPECT_EQ(high[0], kMax);
    // The sine of the first sample is 0, so Q keeps its value although it lies close to the lower
    // limit.
    EXPECT_EQ(high[1], kMin + 10);
    TOscillator negative;
    int32_t below[] = {kMin + 10, 0};
    negative.AddTone(below, 1, -0.5f);
    EXPECT_EQ(below[0], kMin);
}

// Random I/Q values over several orders of magnitude, both signs.
std::vector<float> RandomPairs(std::mt19937& random, uint32_t count) {
    // Scaled by 2^-20 to 2^20, so that one component often dwarfs the other and the rounding of
    // the mixed products matters.
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<float> pairs(2 * size_t{count});
    for (float& value : pairs)
        value = std::ldexp(mantissa(random), exponent(random));
    return pairs;
}

// Comparing bits tells 0.0 from -0.0, which == would not. Vectors of different length are unequal.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](float x, float y) {
        return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
    });
}

// The recurrence and rotation step by step in double precision, from the state of a freshly
// built oscillator (1000 Hz at 48000 samples per second, phase 0).
class ScalarMixer {
public:
    void Mix(float* pairs, uint32_t count) {
        for (uint32_t n = 0; n < count; ++n, pairs += 2) {
            // Current is cos(n * omega) and Previous the cosine one sample earlier; 2 cos(omega) *
            // Current - Previous gives the next one.
            double next = Coefficient * Current - Previous;
            // The cosines on either side of sample n differ by 2 sin(omega) * sin(n * omega),
            // which Scale turns into the sine. At n = 0 both neighbours equal cos(omega), so the
            // sine is 0.
            double c = Current, s = (Previous - next) * Scale;
            // Both inputs are read before either is written, because the new Q still needs the old
            // I.
            double i = pairs[0], q = pairs[1];
            pairs[0] = static_cast<float>(i * c - q * s);
            pairs[1] = static_cast<float>(i * s + q * c);
            Previous = Current;
            Current = next;
        }
    }

private:
    // The members below are initialised from this one, so it has to stay declared first.
    double Omega = 1000 * kTwoPi / 48000;
    double Coefficient = 2.0 * std::cos(Omega);
    double Scale = 1.0 / (2.0 * std::sin(Omega));
    double Current = 1.0;
    double Previous = std::cos(-Omega);
};

TEST(Oscillator, MixMatchesTheStepwiseRecurrenceBitForBit) {
    std::mt19937 random(317);
    std::uniform_int_distribution<uint32_t> length(0, 3000);
    TOscillator oscillator;
    ScalarMixer reference;
    uint64_t total = 0;
    for (int block = 0; block < 200; ++block) {
        // The first four blocks hold 0, 1, 2 and 3 samples; the later ones have random lengths.
        // Both mixers carry their state from block to block.
        const uint32_t count = block < 4 ? uint32_t(block) : length(random);
        std::vector<float> got = RandomPairs(random, count), want = got;
        oscillator.Mix(got.data(), count);
        reference.Mix(want.data(), count);
        ASSERT_TRUE(SameBits(got, want))
            << "block " << block << " of " << count << " after " << total;
        total += count;
    }
}

TEST(Oscillator, MixGivesTheSameBitsInOneBlockAsSampleBySample) {
    std::mt19937 random(1704);
    // The list includes -24000 and 48000, where the phasor only alternates or stands still,
    // besides ordinary frequencies of both signs.
    for (int32_t hz : {1, -1000, 12'345, 23'999, -24'000, 48'000, 33'333}) {
        SCOPED_TRACE(hz);
        TOscillator whole, single;
        for (TOscillator* o : {&whole, &single}) {
            o->SetFrequency(hz);
            o->Advance(101);
        }
        const uint32_t count = 5001;
        std::vector<float> got = RandomPairs(random, count), want = got;
        whole.Mix(got.data(), count);
        for (uint32_t n = 0; n < count; ++n)
            single.Mix(want.data() + 2 * n, 1);
        EXPECT_TRUE(SameBits(got, want));
    }
}

} // namespace
