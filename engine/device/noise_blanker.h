// Impulse-noise blanker of the IF chain. It watches the magnitude of the band-filtered signal
// against its running average; an impulse that exceeds the average by the threshold ratio is
// zeroed together with its neighbours. The detector runs on every block; only when the blanker
// is on does its delayed, blanked output replace the block.
#pragma once

#include <cstdint>

struct CNoiseBlanker {
    static constexpr uint32_t kRingSize = 1024;
    static constexpr double kMinThreshold = 1.0;   // percent
    static constexpr double kMaxThreshold = 400.0; // percent

    uint32_t NoiseBlankerEnabled = 0;
    float NoiseBlankerRingI[kRingSize] = {};
    float NoiseBlankerRingQ[kRingSize] = {};
    float NoiseBlankerAverage = 0.0f;
    float NoiseBlankerAverageGain = 0.0f;  // 1 - a
    float NoiseBlankerAverageDecay = 0.0f; // a
    double NoiseBlankerAverageFrequency = 5.0;
    // The detect position runs 256 samples behind the write position, the read position 512.
    uint32_t NoiseBlankerWriteIndex = 768;
    uint32_t NoiseBlankerDetectIndex = 512;
    uint32_t NoiseBlankerReadIndex = 256;
    double NoiseBlankerThreshold = 140.0; // percent
    float NoiseBlankerThresholdRatio = 1.4f;
    uint32_t NoiseBlankerWidth = 3;  // samples zeroed around an impulse, centre included
    float NoiseBlankerExcess = 0.0f; // excess ratio over the average of the last block

    // The state an open receiver starts with.
    void ResetNoiseBlankerDefaults();

    // Restarts the average and sets its one-pole coefficients for the DDC2 rate fs.
    void UpdateNoiseBlankerAverage(uint32_t fs);

    // The percentage clamped to [1, 400].
    static double ClampThreshold(double percent);

    // One block of n complex samples: filtered is its band-filtered copy, which the detector
    // reads; block is replaced by the ring output when the blanker is on.
    void NoiseBlank(float* block, const float* filtered, uint32_t n);
};
