// The resampler that brings the demodulator's output to the audio rate of 48,000 Hz.
#pragma once

#include <cstdint>

class TFIR_F32;

inline constexpr uint32_t kAudioRate = 48000;

struct AudioResamplerRow {
    uint32_t Rate; // the demodulator output rate
    uint32_t Up;
    uint32_t Down;
    uint32_t TapsNum;
    uint32_t CutOff; // Hz
};

// The row for a demodulator output rate; null for 48,000 Hz (no resampling) and for any rate
// without a plan.
const AudioResamplerRow* FindAudioResamplerRow(uint32_t rate);

// Sets resampler up for the output rate `rate`; returns whether resampling is needed.
bool AudioResamplerPlan(TFIR_F32& resampler, uint32_t rate);
