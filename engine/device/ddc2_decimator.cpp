/*
 * Resamples a block of complex samples in place, passing it through whichever FIR stages the plan
 * makes active. Configure has to run before Process: it chooses the stages and chains their rates,
 * so the second is designed for what leaves the first.
 */
#include "engine/device/ddc2_decimator.h"

#include <climits>

namespace {

constexpr uint32_t kDecimationWindow = 11;

void ConfigureStage(TFIR_F32_2CH& stage, double rate, uint32_t taps, uint32_t up, uint32_t down,
                    uint32_t cutoff) {
    // Back to 1:1 first, so that an earlier plan's ratio is not in force while the new rate and
    // taps are set.
    stage.SetResampling(1, 1);
    stage.SetSampleRate(rate);
    stage.SetTaps(taps);
    stage.SetResampling(up, down);
    stage.SetHighCutoff(cutoff);
}

uint32_t RunStage(TFIR_F32_2CH& stage, float* block, uint32_t n) {
    // The kernels count in int32; a DDC1 block is far below that.
    const int32_t count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    const int32_t produced = stage.Filter(block, block, count);
    // A negative result counts as no output; cast directly, -1 would become a length of
    // 4294967295.
    return produced > 0 ? static_cast<uint32_t>(produced) : 0;
}

} // namespace

CDdc2Decimator::CDdc2Decimator() {
    for (TFIR_F32_2CH* stage : {&Stage1, &Stage2}) {
        stage->SetFilterType(FirLowPass);
        stage->SetWindow(kDecimationWindow);
    }
}

void CDdc2Decimator::Configure(const DecimationPlan& plan, double exactRate) {
    Stage1Active = IsStage1Active(plan);
    Stage2Active = IsStage2Active(plan);
    Rate = exactRate;
    if (Stage1Active) {
        ConfigureStage(Stage1, exactRate, plan.Stage1Taps, plan.Stage1Up, plan.Stage1Down,
                       plan.Stage1Cutoff);
        Rate = Stage1.GetOutputRate();
    }
    if (Stage2Active) {
        ConfigureStage(Stage2, Rate, plan.Stage2Taps, plan.Stage2Up, plan.Stage2Down,
                       plan.Stage2Cutoff);
        Rate = Stage2.GetOutputRate();
    }
}

uint32_t CDdc2Decimator::Process(float* block, uint32_t n) {
    if (Stage1Active) {
        n = RunStage(Stage1, block, n);
    }
    if (Stage2Active) {
        // n is by now what stage 1 left in the block, not the caller's count.
        n = RunStage(Stage2, block, n);
    }
    return n;
}
