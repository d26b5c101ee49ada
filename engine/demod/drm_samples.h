// The sample conversions at the two ends of the decoder's pipes.
#pragma once

#include <cmath>
#include <cstdint>

// value x 32767 to the nearest integer, ties to even, saturated to the 16-bit range (a signal
// above full scale clips instead of wrapping round); NaN gives 0.
inline int16_t DrmInputSample(float value) {
    const double scaled = std::nearbyint(static_cast<double>(value) * 32767.0);
    if (std::isnan(scaled)) {
        return 0;
    }
    if (scaled >= 32767.0) {
        return 32767;
    }
    if (scaled <= -32768.0) {
        return -32768;
    }
    return static_cast<int16_t>(scaled);
}

// A stereo frame of the decoder's audio mixed to mono: (left + right) x 2^-16.
inline float DrmMonoSample(int16_t left, int16_t right) {
    return static_cast<float>(int32_t{left} + right) * 1.52587890625e-05f;
}
