// How DDC2 is resampled from DDC1 in software: per DDC1 type up to two FIR stages that bring
// the type's exact rate to 80,000 samples per second.
#pragma once

#include <cstdint>

struct DecimationPlan {
    uint32_t Stage1Taps;
    uint32_t Stage1Up;
    uint32_t Stage1Down;
    uint32_t Stage1Cutoff; // Hz
    uint32_t Stage2Taps;
    uint32_t Stage2Up;
    uint32_t Stage2Down;
    uint32_t Stage2Cutoff; // Hz
};

inline constexpr uint32_t kDecimationPlanCount = 33;

// One row per DDC1 type.
extern const DecimationPlan DecimationPlanTable[kDecimationPlanCount];

// A stage is active when it changes the rate; stage 2 counts only behind an active stage 1.
inline bool IsStage1Active(const DecimationPlan& plan) {
    return plan.Stage1Down != plan.Stage1Up;
}
inline bool IsStage2Active(const DecimationPlan& plan) {
    return IsStage1Active(plan) && plan.Stage2Down != plan.Stage2Up;
}
