// The IF chain of a channel: moves the demodulator frequency to 0 Hz, removes impulse noise,
// limits the band to the demodulator filter, measures the signal level and cuts up to two
// notches. It runs once per DDC2 block on the processing thread, inside the channel lock, and
// works on the block in place.
#pragma once

#include <cstdint>

#include "dsp/fir_f32_2ch.h"
#include "engine/demod/oscillator.h"
#include "engine/device/if_oscillator_plan.h"
#include "engine/device/noise_blanker.h"

class CIfChain : public CNoiseBlanker {
public:
    static constexpr uint32_t kNotchCount = 2;
    static constexpr uint32_t kMaxNotchBandwidth = 3000;

    // The filters' types, windows and tap counts; the rate follows from ResetIfDefaults.
    CIfChain();

    // The settings an open receiver starts with, for DDC2 rate fs and bandwidth B.
    void ResetIfDefaults(uint32_t fs, uint32_t bandwidth);
    // Re-rates every rate-dependent stage for a new DDC2 type (the demodulator bandwidth is
    // lowered to B when it is larger); the oscillator plan follows in UpdateOscillators.
    void SetDDC2Rate(uint32_t fs, uint32_t bandwidth);

    // The five oscillator frequencies from the settings, for demodulator mode `mode`.
    void UpdateOscillators(uint32_t mode);

    // Steps from the demodulator shift to the back shift over the n complex samples of block;
    // blankerCopy holds room for n samples (the band-filtered copy).
    void RunIfChain(float* block, uint32_t n, float* blankerCopy);

    // Cut-offs that follow from the settings.
    static double IfBandCutoff(uint32_t bandwidth);
    static uint32_t ClampNotchBandwidth(uint32_t hz);

    TOscillator DemodShiftOscillator;
    TOscillator FilterShiftOscillator;
    TOscillator NotchOscillator[kNotchCount];
    TOscillator BackShiftOscillator;
    TFIR_F32_2CH IFBandFilter;
    uint32_t NotchEnabled[kNotchCount] = {};
    int32_t NotchFrequency[kNotchCount] = {};
    uint32_t NotchBandwidth[kNotchCount] = {1000, 1000};
    TFIR_F32_2CH NotchFilter[kNotchCount];
    int32_t DemodulatorFrequency = 0;
    uint32_t DemodulatorFilterBandwidth = 6000;
    int32_t DemodulatorFilterShift = 0;
    TFIR_F32_2CH DemodulatorFilter;
    float SignalLevelRMS = 2e-16f;
    float SignalLevelPeak = 2e-16f;
    float SignalLevelScale = 1.0f;

private:
    uint32_t Rate = 0; // the DDC2 rate the stages run at
};
