/*
 * Keeps a channel's IF settings and runs each block through the stages they control.
 * ResetIfDefaults restores the settings and ends in SetDDC2Rate, which fits filters and
 * oscillators to the rate. UpdateOscillators then turns the settings into shifts, folding them by
 * the stored rate, so it must follow a rate change. RunIfChain applies what the others have set.
 * Nothing here takes a lock, so callers must keep setting changes and block processing apart.
 */
#include "engine/device/if_chain.h"

#include <algorithm>
#include <climits>

#include "engine/device/chain_kernels.h"

namespace {

constexpr uint32_t kIfChainWindow = 4;
constexpr uint32_t kIfBandTaps = 128;
constexpr uint32_t kNotchTaps = 256;
constexpr uint32_t kDemodulatorFilterTaps = 512;
constexpr uint32_t kDefaultNotchBandwidth = 1000;
constexpr uint32_t kDefaultDemodulatorBandwidth = 6000;
constexpr uint32_t kWideIfBand = 30000;
constexpr double kWideIfBandCutoff = 15000.0;

void MakeFilter(TFIR_F32_2CH& filter, uint32_t type, uint32_t taps) {
    filter.SetFilterType(type);
    filter.SetWindow(kIfChainWindow);
    filter.SetTaps(taps);
}

void Filter(TFIR_F32_2CH& filter, float* out, const float* in, uint32_t n) {
    // The filter takes a signed count; the cap keeps a huge n from turning negative.
    filter.Filter(out, in, static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)));
}

} // namespace

CIfChain::CIfChain() {
    MakeFilter(IFBandFilter, FirLowPass, kIfBandTaps);
    for (TFIR_F32_2CH& notch : NotchFilter) {
        MakeFilter(notch, FirHighPass, kNotchTaps);
    }
    MakeFilter(DemodulatorFilter, FirLowPass, kDemodulatorFilterTaps);
}

double CIfChain::IfBandCutoff(uint32_t bandwidth) {
    // The two cases meet at 30000 Hz, where half the bandwidth is 15000 Hz; 24000 gives 12000.
    return bandwidth > kWideIfBand ? kWideIfBandCutoff : bandwidth / 2.0;
}

uint32_t CIfChain::ClampNotchBandwidth(uint32_t hz) {
    return std::clamp(hz, 1u, kMaxNotchBandwidth);
}

void CIfChain::ResetIfDefaults(uint32_t fs, uint32_t bandwidth) {
    ResetNoiseBlankerDefaults();
    for (uint32_t i = 0; i < kNotchCount; ++i) {
        NotchEnabled[i] = 0;
        NotchFrequency[i] = 0;
        NotchBandwidth[i] = kDefaultNotchBandwidth;
        NotchFilter[i].SetTaps(kNotchTaps);
    }
    DemodulatorFrequency = 0;
    DemodulatorFilterBandwidth = kDefaultDemodulatorBandwidth;
    DemodulatorFilterShift = 0;
    DemodulatorFilter.SetTaps(kDemodulatorFilterTaps);
    SignalLevelRMS = kSignalLevelFloor;
    SignalLevelPeak = kSignalLevelFloor;
    SignalLevelScale = 1.0f;
    // Must come last, because it derives the cut-offs from the bandwidths set above.
    SetDDC2Rate(fs, bandwidth);
}

void CIfChain::SetDDC2Rate(uint32_t fs, uint32_t bandwidth) {
    Rate = fs;
    IFBandFilter.SetSampleRate(fs);
    IFBandFilter.SetHighCutoff(IfBandCutoff(bandwidth));
    // Lowered before the cut-off below is computed from it. The smaller value replaces the
    // setting, so a later, wider type does not bring the old one back.
    DemodulatorFilterBandwidth = std::min(DemodulatorFilterBandwidth, bandwidth);
    DemodulatorFilter.SetSampleRate(fs);
    DemodulatorFilter.SetHighCutoff(DemodulatorFilterBandwidth * 0.5);
    for (uint32_t i = 0; i < kNotchCount; ++i) {
        NotchFilter[i].SetSampleRate(fs);
        NotchFilter[i].SetLowCutoff(NotchBandwidth[i] * 0.5);
    }
    const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(fs, INT32_MAX));
    // The notch oscillators are named one by one here, and UpdateOscillators lists two notches as
    // well, so both must change along with kNotchCount.
    for (TOscillator* o : {&DemodShiftOscillator, &FilterShiftOscillator, &NotchOscillator[0],
                           &NotchOscillator[1], &BackShiftOscillator}) {
        o->SetRate(rate);
    }
    UpdateNoiseBlankerAverage(fs);
}

void CIfChain::UpdateOscillators(uint32_t mode) {
    const IfTuning tuning{mode,
                          DemodulatorFrequency,
                          DemodulatorFilterBandwidth,
                          DemodulatorFilterShift,
                          {NotchEnabled[0] != 0, NotchEnabled[1] != 0},
                          {NotchFrequency[0], NotchFrequency[1]}};
    const IfOscillatorPlan plan = PlanIfOscillators(tuning);
    // Offsets are reduced to one rate around 0 Hz: the same shift for the sampled signal, and
    // always within the oscillators' range.
    DemodShiftOscillator.SetFrequency(ReduceFrequency(plan.DemodShift, Rate));
    FilterShiftOscillator.SetFrequency(ReduceFrequency(plan.FilterShift, Rate));
    for (uint32_t i = 0; i < kNotchCount; ++i) {
        NotchOscillator[i].SetFrequency(ReduceFrequency(plan.Notch[i], Rate));
    }
    BackShiftOscillator.SetFrequency(ReduceFrequency(plan.BackShift, Rate));
}

void CIfChain::RunIfChain(float* block, uint32_t n, float* blankerCopy) {
    DemodShiftOscillator.Mix(block, n);
    // The band-filtered signal goes to the copy; the block itself stays unfiltered until the
    // demodulator filter.
    Filter(IFBandFilter, blankerCopy, block, n);
    NoiseBlank(block, blankerCopy, n);
    FilterShiftOscillator.Mix(block, n);
    Filter(DemodulatorFilter, block, block, n);
    // Measured before the notches, so a signal that a notch removes still counts in the level.
    const SignalLevel level = MeasureSignalLevel(block, n, SignalLevelScale);
    SignalLevelPeak = level.Peak;
    SignalLevelRMS = level.Rms;
    for (uint32_t i = 0; i < kNotchCount; ++i) {
        if (NotchEnabled[i] != 0) {
            NotchOscillator[i].Mix(block, n);
            Filter(NotchFilter[i], block, block, n);
        }
    }
    // Runs even without notches, to undo the filter shift. For the upper sideband at 7000 Hz with
    // 6000 Hz bandwidth, the shifts are -7000, -3000 and +3000, which leaves 7000 Hz at 0 Hz.
    BackShiftOscillator.Mix(block, n);
}
