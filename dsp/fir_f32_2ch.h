// Two-channel float FIR filter, decimator and polyphase resampler over interleaved frames
// (I/Q pairs, channel 0 first).
#pragma once

#include <cstdint>

#include "dsp/fir_f32_common.h"

class TFIR_F32_2CH : public TFIRF32Common<2> {
public:
    // Kernels from FirF32x2KernelTable.
    TFIR_F32_2CH();
    // Kernels from the given table (one variant's, for tests); it must outlive the object.
    explicit TFIR_F32_2CH(const FirKernelTable& kernels);

    // The length of the odd-length design, N - 1.
    uint32_t GetTaps() const { return TapCount - 1; }

    // Takes over the history, its position and the polyphase branch of a source with the same
    // taps and factors (the decimation countdown stays); false, with nothing changed, for any
    // other source.
    bool CopyState(const TFIR_F32_2CH& source);
};
