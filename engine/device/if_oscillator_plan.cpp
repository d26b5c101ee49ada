#include "engine/device/if_oscillator_plan.h"

namespace {

// The demodulator filter's centre relative to the demodulator frequency: below it for the lower
// sideband, above it for the upper one.
int64_t FilterCentre(const IfTuning& t) {
    const int64_t halfWidth = t.DemodulatorFilterBandwidth / 2;
    switch (t.DemodulatorMode) {
    case kLowerSidebandMode:
        return int64_t{t.DemodulatorFilterShift} - halfWidth;
    case kUpperSidebandMode:
        return int64_t{t.DemodulatorFilterShift} + halfWidth;
    default:
        return t.DemodulatorFilterShift;
    }
}

} // namespace

IfOscillatorPlan PlanIfOscillators(const IfTuning& t) {
    IfOscillatorPlan plan{};
    const int64_t d = t.DemodulatorFrequency;
    const int64_t c = FilterCentre(t);
    plan.DemodShift = -d;
    plan.FilterShift = -c;
    int64_t shift = -d - c; // where the running shift has moved the spectrum so far
    for (int i = 0; i < 2; ++i) {
        if (t.NotchEnabled[i]) {
            plan.Notch[i] = -shift - t.NotchFrequency[i];
            shift = -int64_t{t.NotchFrequency[i]};
        }
    }
    plan.BackShift = -shift - d;
    return plan;
}

int32_t ReduceFrequency(int64_t hz, uint32_t fs) {
    if (fs == 0) {
        return 0;
    }
    const int64_t rate = fs;
    int64_t r = (hz % rate + rate) % rate; // [0, fs)
    if (2 * r >= rate) {
        r -= rate;
    }
    return static_cast<int32_t>(r);
}
