// The demodulator's side of digital radio: the decoder's input, a real signal at 48,000 Hz
// centred at 12 kHz (first placed at 6 kHz when fs is below 34,000 Hz).
#include "engine/demod/demodulator.h"
#include "engine/demod/sine_table_48k.h"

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
constexpr uint32_t kDrmLowRateShift = 6000; // Hz, and SineTable48k entries per sample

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
    DrmDecoder.ResetInput();
}

// The block is mixed up to the decoder's band and resampled to 48,000 Hz into DemodBuffer
// (at most 1.92 N samples), converted to 16 bits and sent to the decoder in blocks of 8192;
// each reply's audio goes to the audio stage. Without a running decoder the samples go no
// further and the mode gives no audio.
void CDemodulator::DRMProcessBlock(float* block, uint32_t n) {
    MixToReal(*this, block, n);
    float* const band = DemodBuffer.Floats();
    const int32_t filtered = DrmFilter.Filter(band, block, static_cast<int32_t>(n));
    if (filtered <= 0 || !DrmDecoder.IsRunning()) {
        return;
    }
    const uint32_t count = static_cast<uint32_t>(filtered);
    if (DrmLowRate) {
        ShiftDrmLowRateBand(band, count);
    }
    for (uint32_t done = 0; done < count;) {
        done += DrmDecoder.AppendInput(band + done, count - done);
        if (!DrmDecoder.InputFull()) {
            break;
        }
        const DrmReply reply = DrmDecoder.Exchange(DrmRestart, DrmParamA, DrmParamB);
        DrmRestart = false;
        if (!reply.Delivered) {
            break; // the rest of this block is dropped
        }
        if (reply.AudioSamples > 0) {
            OwnerChannel->AudioOutput(DrmDecoder.Audio(), reply.AudioSamples);
        }
    }
}

// The band at 0 to 12 kHz times a 6 kHz sine has copies at 0 and 12 kHz; the high-pass keeps
// the one above 6 kHz, so the signal ends centred at 12 kHz as at the higher rates.
void CDemodulator::ShiftDrmLowRateBand(float* samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        samples[i] *= SineTable48k[DrmSinePhase];
        DrmSinePhase = (DrmSinePhase + kDrmLowRateShift) % kSineTable48kSize;
    }
    DrmHighPass.Filter(samples, samples, static_cast<int32_t>(count));
}
