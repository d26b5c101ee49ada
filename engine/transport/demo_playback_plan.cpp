/*
 * Holds one resampling row per playback type, picked by type - 22, and applies a stage to a
 * filter; the first stage of each row decimates by 20.
 */
#include "engine/transport/demo_playback_plan.h"

namespace {

// Equal interpolation and decimation make IsResampling false, so PrepareStage leaves such a
// stage's filter alone.
constexpr PlaybackStage kPassThrough = {0, 1, 1, 0.0};

constexpr PlaybackPlan FirstStage(uint32_t taps, double cutoff) {
    return {{{taps, 1, 20, cutoff}, kPassThrough, kPassThrough}};
}

} // namespace

const PlaybackPlan DemoPlaybackPlan[kPlaybackTypeCount] = {
    FirstStage(192, 83000),  FirstStage(176, 100000), FirstStage(168, 120000),
    FirstStage(144, 162000), FirstStage(136, 187000), FirstStage(128, 220000),
    FirstStage(112, 200000), FirstStage(112, 200000), FirstStage(88, 50000),
    FirstStage(88, 50000),   FirstStage(88, 50000),
};

void PrepareResampler(TFIR_F32_2CH& filter, double inputRate, const PlaybackStage& stage) {
    filter.SetResampling(1, 1);
    filter.SetSampleRate(inputRate);
    filter.SetTaps(stage.Taps);
    filter.SetResampling(stage.Interpolation, stage.Decimation);
    filter.SetHighCutoff(stage.Cutoff);
}
