// The demodulator's side of digital radio: the decoder's input, a real signal at 48,000 Hz
// centred at 12 kHz (first placed at 6 kHz when fs is below 34,000 Hz).
#include "engine/demod/demodulator.h"

namespace {

// How DrmFilter takes fs to 48,000 Hz.
struct DrmResamplerStep {
    uint32_t Rate;
    uint32_t Up;
    uint32_t Down;
    uint32_t Taps;
};

constexpr DrmResamplerStep DRMResamplerPlan[] = {
    {25000, 48, 25, 4096}, {32000, 3, 2, 512},      {40000, 6, 5, 1024},
    {50000, 24, 25, 3072}, {62500, 96, 125, 16384}, {80000, 3, 5, 1024},
};

constexpr uint32_t kDrmLowRateLimit = 34000;

} // namespace

void CDemodulator::SetUpDrmInput() {
    DrmFilter.SetResampling(1, 1);
    DrmFilter.SetTaps(128);
    DrmFilter.SetSampleRate(DemodInputRate);
    DrmLowRate = DemodInputRate < kDrmLowRateLimit;
    if (DrmLowRate) {
        SetMixerFrequency(6000);
        DrmFilter.SetLowCutoff(0);
        DrmFilter.SetHighCutoff(12000);
    } else {
        SetMixerFrequency(12000);
        DrmFilter.SetLowCutoff(6000);
        DrmFilter.SetHighCutoff(18000);
    }
    for (const DrmResamplerStep& step : DRMResamplerPlan) {
        if (step.Rate == DemodInputRate) {
            DrmFilter.SetTaps(step.Taps);
            DrmFilter.SetResampling(step.Up, step.Down);
        }
    }
    DrmSinePhase = 0;
    DrmInputFill = 0;
}

// The block is mixed up to the decoder's band and resampled to 48,000 Hz into DemodBuffer
// (at most 1.92 N samples). No decoder process runs for this receiver, so the samples go no
// further and the mode gives no audio.
void CDemodulator::DRMProcessBlock(float* block, uint32_t n) {
    MixToReal(*this, block, n);
    DrmFilter.Filter(DemodBuffer.Floats(), block, static_cast<int32_t>(n));
}
