// One-channel float FIR filter, decimator and polyphase resampler, with a delay-only path that
// shares the filter's history.
#pragma once

#include <cstdint>

#include "dsp/fir_f32_common.h"

class TFIR_F32 : public TFIRF32Common<1> {
public:
    // Kernels from FirF32KernelTable.
    TFIR_F32();
    // Kernels from the given table (one variant's, for tests); it must outlive the object.
    explicit TFIR_F32(const FirKernelTable& kernels);

    uint32_t GetTaps() const { return TapCount; }

    // In plain mode: each input enters the history as the plain kernel stores it, and the
    // output is the input N/2 samples old times Gain, the delay of the symmetric designs, so
    // that switching between Filter and Delay from block to block moves nothing in time.
    // Integer outputs are truncated toward zero and saturated. Returns count, or 0 in any
    // resampling mode.
    template <class Out, class In>
    requires(kSampleGroupOf<In, Out> < kSampleGroupCount) uint32_t
        Delay(Out* output, const In* input, int32_t count);
};
