/*
 * Sets up the two-channel filter with the global or a caller's kernel table and passes state
 * copies on to its buffers.
 */
#include "dsp/fir_f32_2ch.h"

TFIR_F32_2CH::TFIR_F32_2CH() : TFIR_F32_2CH(FirF32x2KernelTable) {}

TFIR_F32_2CH::TFIR_F32_2CH(const FirKernelTable& kernels) : TFIRF32Common<2>(kernels) {}

bool TFIR_F32_2CH::CopyState(const TFIR_F32_2CH& source) {
    return Buffers.CopyState(source.Buffers);
}
