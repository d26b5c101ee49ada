// The software path from DDC1 to DDC2 (DDC2 mode 1): up to two two-channel FIR stages that
// resample the DDC1 stream to 80,000 samples per second, in place.
#pragma once

#include <cstdint>

#include "dsp/fir_f32_2ch.h"
#include "engine/device/decimation_plan.h"

class CDdc2Decimator {
public:
    // Both stages low-pass with window type 11.
    CDdc2Decimator();

    // The stages of `plan` for a DDC1 stream at exactRate; inactive stages are left alone.
    void Configure(const DecimationPlan& plan, double exactRate);

    // Filters the n complex samples of block in place through the active stages; returns the
    // number of samples left in it.
    uint32_t Process(float* block, uint32_t n);

    // The rate that leaves the last active stage (exactRate when none is active).
    double OutputRate() const { return Rate; }

    TFIR_F32_2CH Stage1;
    TFIR_F32_2CH Stage2;

private:
    bool Stage1Active = false;
    bool Stage2Active = false;
    double Rate = 0.0;
};
