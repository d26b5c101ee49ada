// Pieces shared by the FFT kernel variants: the table logarithm and the window weights.
#pragma once

#include "dsp/dsp_tables.h"

#include <cstdint>
#include <cstring>

// Powers below this are raised to it by the kernels that bound the power (about -300 dB).
inline constexpr float kFftMinPower = 1e-30f;

inline uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// log2 p read from the bits of p, from below within log2(1 + 1/512): the unbiased exponent plus
// the logarithm of the top nine mantissa bits. Both parts are finite for every bit pattern: a
// zero power reads as -127, an infinite or NaN one as 128 plus its mantissa term.
inline int32_t FastLog2Exponent(uint32_t bits) {
    return static_cast<int32_t>((bits >> 23) & 0xFF) - 127;
}
inline float FastLog2Mantissa(uint32_t bits) {
    return Log2Table[(bits >> 14) & 511];
}

// Calls pass(i) for the starts i of the N/4 windowing passes of four samples each. Bit reversal
// scatters consecutive samples far apart; so the passes go in groups whose samples differ only
// in the top three bits of their index, which are the low three bits of their positions, and
// each group fills whole cache lines of the work buffer at once.
template <typename Pass>
void ForEachWindowingPass(uint32_t n, Pass pass) {
    const uint32_t groups = n >= 32 ? 8 : 4;
    const uint32_t stride = n / groups;
    for (uint32_t low = 0; low < stride; low += 4) {
        for (uint32_t high = 0; high < groups; ++high) {
            pass(high * stride + low);
        }
    }
}
