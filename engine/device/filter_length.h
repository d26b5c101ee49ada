#pragma once

#include <cstdint>

// Tap counts that the chain's filter-length setters accept: rounded up to a multiple of 64 and
// clamped to [64, 32768].
inline uint32_t ClampFilterLength(uint32_t taps) {
    constexpr uint32_t kMin = 64;
    constexpr uint32_t kMax = 32768;
    if (taps > kMax) {
        return kMax;
    }
    return taps < kMin ? kMin : (taps + kMin - 1) / kMin * kMin;
}
