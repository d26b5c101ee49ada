// The NCO words that tune a hardware channel: the tuning word of a centre frequency and the phase
// word of a phase in degrees.
#pragma once

#include <cmath>
#include <cstdint>

// The NCO reference, 100 MHz in units of 0.1 Hz.
inline constexpr uint32_t kReferenceClock = 1000000000;

// t = f * 2^32 * 10 / reference (truncated), sent as t when exactly one of the two inversion
// flags (user, zone) is set and as -t otherwise; only the low 32 bits reach the NCO. The product
// would leave 64 bits above 214.7 MHz, so the whole turns (multiples of the reference) are taken
// out first: they change only bits above the low 32.
constexpr uint32_t TuningWord(uint32_t frequency, bool userInverted, bool zoneInverted,
                              uint32_t referenceClock = kReferenceClock) {
    const uint64_t rest = uint64_t{frequency} * 10 % referenceClock;
    const auto t = static_cast<uint32_t>((rest << 32) / referenceClock);
    return userInverted != zoneInverted ? t : 0u - t;
}

// p * 2^32 / 360 truncated toward zero to 64 bits, low 32 bits sent. The receiver keeps p in
// [0, 360); a phase whose product leaves 64 bits is first reduced by whole turns, and one that is
// not finite gives 0.
inline uint32_t PhaseShiftWord(double degrees) {
    constexpr double kWordsPerDegree = 11930464.711111112; // 2^32 / 360
    constexpr double kLimit = 9223372036854775808.0;       // 2^63
    if (!std::isfinite(degrees))
        return 0;
    double product = degrees * kWordsPerDegree;
    if (!(std::fabs(product) < kLimit))
        product = std::fmod(degrees, 360.0) * kWordsPerDegree;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
}
