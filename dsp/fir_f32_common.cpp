/*
 * Connects the filter design of TFIRBase to the float buffers and kernels. A ratio change goes
 * through SetRatio and then LoadKernels, which picks the kernels for the resulting mode.
 */
#include "dsp/fir_f32_common.h"

template <uint32_t Channels>
TFIRF32Common<Channels>::TFIRF32Common(const FirKernelTable& table) : KernelSource(&table) {
    // LoadKernels reads the ratio and KernelSource, so it runs last.
    InitialiseDesign();
    LoadKernels();
}

template <uint32_t Channels>
bool TFIRF32Common<Channels>::Allocate() {
    return TFIRBase::Allocate() && Buffers.Allocate(TapCount, Interpolation, Decimation);
}

template <uint32_t Channels>
void TFIRF32Common<Channels>::LoadCoefficients(const double* taps, bool reset) {
    // After a failed allocation the buffers keep their old geometry, and taps of another length
    // must not be written into it.
    if (Buffers.Matches(TapCount, Interpolation, Decimation)) {
        Buffers.LoadCoefficients(taps, reset);
    }
}

template <uint32_t Channels>
BOOL TFIRF32Common<Channels>::SetResampling(uint32_t interpolation, uint32_t decimation) {
    if (!SetRatio(interpolation, decimation)) {
        return FALSE;
    }
    LoadKernels();
    return TRUE;
}

template <uint32_t Channels>
void TFIRF32Common<Channels>::LoadKernels() {
    const KernelMode mode = KernelModeFor(Interpolation, Decimation);
    for (uint32_t g = 0; g < kSampleGroupCount; ++g) {
        // Copies the pointer, so a later change of the table takes effect at the next LoadKernels.
        // Group 4 in mode 1 reads entry 4 * 3 + 1 = 13.
        Kernels[g] = (*KernelSource)[FirKernelIndex(SampleGroup(g), mode)];
    }
}

template <uint32_t Channels>
void TFIRF32Common<Channels>::Reset() {
    Buffers.Reset();
    DecimCountdown = 0;
}

template <uint32_t Channels>
uint32_t TFIRF32Common<Channels>::Release() {
    // Kept in a local because RefCount is gone after the delete.
    const uint32_t count = --RefCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

template class TFIRF32Common<1>;
template class TFIRF32Common<2>;
