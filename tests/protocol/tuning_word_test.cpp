// The NCO words against exact arithmetic computed here: 128-bit integers for the tuning word,
// exact products for the phase word.
#include "engine/transport/tuning_word.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// t = f * 2^32 * 10 / 10^9 without any overflow, low 32 bits.
uint32_t ExactTuning(uint32_t frequency) {
    const unsigned __int128 product = static_cast<unsigned __int128>(frequency) << 32;
    return static_cast<uint32_t>(product * 10 / 1000000000);
}

TEST(TuningWord, ExamplesAndFlags) {
    // 10 MHz: t = 0x19999999, sent as it is with exactly one flag, negated otherwise.
    EXPECT_EQ(TuningWord(10000000, true, false), 0x19999999u);
    EXPECT_EQ(TuningWord(10000000, false, true), 0x19999999u);
    EXPECT_EQ(TuningWord(10000000, false, false), 0xE6666667u);
    EXPECT_EQ(TuningWord(10000000, true, true), 0xE6666667u);
    for (bool user : {false, true})
        for (bool zone : {false, true}) {
            EXPECT_EQ(TuningWord(0, user, zone), 0u);
            EXPECT_EQ(TuningWord(50000000, user, zone), 0x80000000u);
        }
}

TEST(TuningWord, MatchesExactArithmeticOverTheWholeRange) {
    const uint32_t frequencies[] = {1,         3,          99999999,    100000000,
                                    100000001, 123456789,  214748364,   214748365,
                                    250000000, 1000000007, 2147483648u, 4294967295u};
    for (uint32_t f : frequencies) {
        const uint32_t t = ExactTuning(f);
        EXPECT_EQ(TuningWord(f, true, false), t) << f;
        EXPECT_EQ(TuningWord(f, false, false), 0u - t) << f;
    }
    // Up to 214.7 MHz the signed 64-bit product does not overflow: the same words either way.
    for (uint32_t f = 0; f <= 214748364; f += 1234567) {
        const int64_t t = int64_t{f} * (int64_t{1} << 32) * 10 / 1000000000;
        EXPECT_EQ(TuningWord(f, false, true), static_cast<uint32_t>(t)) << f;
        EXPECT_EQ(TuningWord(f, true, true), static_cast<uint32_t>(-t)) << f;
    }
    // The NCO wraps every 100 MHz.
    EXPECT_EQ(TuningWord(150000000, true, false), TuningWord(50000000, true, false));
}

TEST(PhaseShiftWord, TurnsFractionsAndOddPhases) {
    const struct {
        double degrees;
        uint32_t word;
    } cases[] = {
        {0.0, 0},
        {45.0, 0x20000000},
        {90.0, 0x40000000},
        {180.0, 0x80000000},
        {270.0, 0xC0000000},
        {1.0, 11930464},            // 11930464.71 truncated
        {359.9999999, 0xFFFFFFFEu}, // 4294967294.8 truncated
        {360.0, 0},                 // a whole turn
        {-90.0, 0xC0000000},        // truncated toward zero, then two's complement
        {-1.0, 0u - 11930464},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhaseShiftWord(c.degrees), c.word) << c.degrees;
}

TEST(PhaseShiftWord, PhasesBeyondTheIntegerRangeStayDefined) {
    // 90 degrees plus 2^44 whole turns (exact in a double): the product leaves 64 bits, the phase
    // is still 90.
    const double manyTurns = 90.0 + 360.0 * std::ldexp(1.0, 44);
    EXPECT_EQ(PhaseShiftWord(manyTurns), 0x40000000u);
    EXPECT_EQ(PhaseShiftWord(-manyTurns), 0xC0000000u);
    EXPECT_EQ(PhaseShiftWord(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(PhaseShiftWord(std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(PhaseShiftWord(-std::numeric_limits<double>::infinity()), 0u);
}

} // namespace
