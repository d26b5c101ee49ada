/*
 * Runs one ring of 1024 complex samples under three cursors. Each filtered sample is written,
 * judged 256 samples later and read out 512 samples after its write, so an impulse can still erase
 * neighbours on both sides before they leave. UpdateNoiseBlankerAverage has to run first: with the
 * initial zero coefficients the average stays 0 and any nonzero sample counts as an impulse.
 */
#include "engine/device/noise_blanker.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kRingMask = CNoiseBlanker::kRingSize - 1;

} // namespace

void CNoiseBlanker::ResetNoiseBlankerDefaults() {
    *this = CNoiseBlanker{};
}

void CNoiseBlanker::UpdateNoiseBlankerAverage(uint32_t fs) {
    NoiseBlankerAverage = 0.0f;
    // At 5 Hz and fs = 48000, a is about 0.99935 and the gain 0.00065. The two sum to 1, so a
    // steady magnitude settles to an average equal to itself.
    const double a = std::exp(-6.283185307179586 * NoiseBlankerAverageFrequency / fs);
    NoiseBlankerAverageDecay = static_cast<float>(a);
    NoiseBlankerAverageGain = static_cast<float>(1.0 - a);
}

double CNoiseBlanker::ClampThreshold(double percent) {
    // A NaN falls to the lower bound.
    return percent > kMinThreshold ? std::min(percent, kMaxThreshold) : kMinThreshold;
}

void CNoiseBlanker::NoiseBlank(float* block, const float* filtered, uint32_t n) {
    uint32_t w = NoiseBlankerWriteIndex & kRingMask;
    uint32_t d = NoiseBlankerDetectIndex & kRingMask;
    uint32_t r = NoiseBlankerReadIndex & kRingMask;
    float average = NoiseBlankerAverage;
    const float decay = NoiseBlankerAverageDecay;
    const float gain = NoiseBlankerAverageGain;
    const double trigger = NoiseBlankerThresholdRatio + 1.0;
    // Widths 3 and 4 both give 1, one neighbour on each side.
    const uint32_t halfWidth = (NoiseBlankerWidth - 1) / 2;
    float* ringI = NoiseBlankerRingI;
    float* ringQ = NoiseBlankerRingQ;
    float largest = 0.0f;
    float excess = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        ringI[w] = filtered[2 * k];
        ringQ[w] = filtered[2 * k + 1];
        const double di = ringI[d];
        const double dq = ringQ[d];
        const float m = static_cast<float>(std::sqrt(di * di + dq * dq));
        average = average * decay + m * gain;
        // A ratio of 1.4 makes the limit 2.4 times an average that already includes this sample.
        // Later neighbours are zeroed before the detector reaches them, so they enter the average
        // as 0.
        if (trigger * average < m) {
            ringI[d] = ringQ[d] = 0.0f;
            for (uint32_t j = 1; j <= halfWidth; ++j) {
                ringI[(d - j) & kRingMask] = ringQ[(d - j) & kRingMask] = 0.0f;
                ringI[(d + j) & kRingMask] = ringQ[(d + j) & kRingMask] = 0.0f;
            }
        }
        if (NoiseBlankerEnabled != 0) {
            block[2 * k] = ringI[r];
            block[2 * k + 1] = ringQ[r];
        }
        w = (w + 1) & kRingMask;
        d = (d + 1) & kRingMask;
        r = (r + 1) & kRingMask;
        const float e = m - average;
        if (average > 0.0f && e > 0.0f && e > largest) {
            largest = e;
            excess = e / average;
        }
    }
    NoiseBlankerAverage = average;
    NoiseBlankerWriteIndex = w;
    NoiseBlankerDetectIndex = d;
    NoiseBlankerReadIndex = r;
    NoiseBlankerExcess = excess;
}
