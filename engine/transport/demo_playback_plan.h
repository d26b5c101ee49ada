// Resampling plan of the transport-side playback stream, by DDC type 22..32: three stages of
// {taps, interpolation, decimation, high cut-off}. The simulated receiver's resampler uses the
// first stage; the base playback stream the second and third, which are 1/1 (pass-through) in
// every row, so that it hands the first stage's output on unchanged.
#pragma once

#include "dsp/fir_f32_2ch.h"

#include <cstdint>

struct PlaybackStage {
    uint32_t Taps;
    uint32_t Interpolation;
    uint32_t Decimation;
    double Cutoff; // Hz
};

struct PlaybackPlan {
    PlaybackStage Stages[3];
};

inline constexpr uint32_t kPlaybackFirstType = 22;
inline constexpr uint32_t kPlaybackTypeCount = 11;

extern const PlaybackPlan DemoPlaybackPlan[kPlaybackTypeCount];

inline bool IsPlaybackType(uint32_t type) {
    return type >= kPlaybackFirstType && type - kPlaybackFirstType < kPlaybackTypeCount;
}
inline const PlaybackPlan& PlaybackPlanFor(uint32_t type) {
    return DemoPlaybackPlan[type - kPlaybackFirstType];
}
inline bool IsResampling(const PlaybackStage& stage) {
    return stage.Interpolation != stage.Decimation;
}

// Sets a two-channel filter up as the resampler of one stage for the given input rate:
// resampling back to 1/1 first, so that the new rate and taps apply to a plain filter.
void PrepareResampler(TFIR_F32_2CH& filter, double inputRate, const PlaybackStage& stage);
