#include "engine/device/audio_resampler_plan.h"

#include "dsp/fir_f32.h"

namespace {

constexpr AudioResamplerRow kAudioResamplerRows[] = {
    {25000, 48, 25, 2496, 10650}, {32000, 3, 2, 384, 15000},     {40000, 6, 5, 384, 17600},
    {50000, 24, 25, 2064, 21500}, {62500, 96, 125, 6144, 20300}, {80000, 3, 5, 384, 21600},
};

} // namespace

const AudioResamplerRow* FindAudioResamplerRow(uint32_t rate) {
    for (const AudioResamplerRow& row : kAudioResamplerRows) {
        if (row.Rate == rate) {
            return &row;
        }
    }
    return nullptr;
}

bool AudioResamplerPlan(TFIR_F32& resampler, uint32_t rate) {
    const AudioResamplerRow* row = FindAudioResamplerRow(rate);
    if (row == nullptr) {
        return false;
    }
    // Back to a short plain filter first, so that the new rate and tap count are designed once
    // each without a long polyphase design in between.
    resampler.SetResampling(1, 1);
    resampler.SetTaps(128);
    resampler.SetSampleRate(rate);
    resampler.SetTaps(row->TapsNum);
    resampler.SetResampling(row->Up, row->Down);
    resampler.SetHighCutoff(row->CutOff);
    return true;
}
