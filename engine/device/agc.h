// The last stage of the IF chain: an automatic gain control that drives the magnitude of the
// complex signal towards a reference level, or a fixed manual gain. Both bound the output: the
// AGC keeps every sample's magnitude at or below 1, the fixed gain clips each component to
// [-1, 1].
#pragma once

#include <cstdint>

// The AGC and gain fields of a channel. Callers hold the channel lock around every method.
struct CChannelAgc {
    uint32_t AgcEnabled = 0;
    double AgcAttack = 0.025;    // seconds
    double AgcDecay = 0.25;      // seconds
    double AgcReference = -15.0; // dB, the target magnitude
    double MaxAgcGain = 100.0;   // dB
    float AgcLevel = 0.0f;       // the level detector: a smoothed magnitude
    float AgcLevelGain = 0.0f;   // 1 - beta
    float AgcLevelDecay = 0.0f;  // beta
    float AgcAttackCoefficient = 0.0f;
    float AgcDecayCoefficient = 0.0f;
    float AgcReferenceLevel = 0.0f;
    float MaxAgcGainFactor = 0.0f;
    float AgcGain = 1.0f;    // the gain factor the AGC applies now
    double ManualGain = 0.0; // dB
    float ManualGainFactor = 1.0f;

    // The settings an open receiver starts with (the factors follow from the Update methods).
    void ResetAgcDefaults();

    void UpdateMaxAgcGain();
    void UpdateGainFactor();
    // Reference level, attack and decay coefficients and the level detector's pole for the DDC2
    // rate fs.
    void UpdateAgcCoefficients(uint32_t fs);

    // The AGC loop over the n complex samples of block.
    void ApplyAgc(float* block, uint32_t n);
    // Scales and clips both components by ManualGainFactor, through the selected kernel.
    void ApplyFixedGain(float* block, uint32_t n) const;

    // The chain's gain step: the AGC when on, else the fixed gain unless it is exactly 0 dB.
    void ApplyGainStage(float* block, uint32_t n);
};

// 10^(dB / 20) as the chain's gain fields store it.
float DecibelsToFactor(double dB);
