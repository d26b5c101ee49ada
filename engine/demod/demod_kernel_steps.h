// Per-sample steps that several demodulator kernels share.
#pragma once

#include <algorithm>
#include <cstdint>

// The FM spread smooths each block's peak-to-peak by 0.8; its gain is 1 - 0.8 in single
// precision.
inline constexpr float kSpreadDecay = 0.8f;
inline constexpr float kSpreadGain = 1.0f - kSpreadDecay;

// The smallest and largest envelope value of a block. Every value updates both, so that the
// depth of a block that only rises or only falls is still max - min over max + min.
struct EnvelopeRange {
    float Min = 1e20f;
    float Max = 0.0f;

    void Add(float m) {
        Min = std::min(Min, m);
        Max = std::max(Max, m);
    }
};

// One step of the 5 Hz DC removal: the state follows x, the result is x minus the state.
inline float RemoveDc(float& dc, float x, float decay, float gain) {
    dc = dc * decay + x * gain;
    return x - dc;
}
