// Two-channel 16-bit FIR filter, decimator and polyphase resampler over 32-bit frames of two
// int16 (I/Q pairs), channel 0 in the low half.
#pragma once

#include <cstdint>

#include "dsp/fir_s16.h"

class TFIR_S16_2CH : public TFIRS16Common<2> {
public:
    // Kernel from FirS16x2KernelTable.
    TFIR_S16_2CH();
    // Kernel from the given table (one variant's, for tests); it must outlive the object.
    explicit TFIR_S16_2CH(const FirS16KernelSet& kernels);

    // Returns the number of frames written; output room as for TFIR_S16::Filter.
    int32_t Filter(uint32_t* output, const uint32_t* input, int32_t count) {
        return Run(output, input, count);
    }
};
