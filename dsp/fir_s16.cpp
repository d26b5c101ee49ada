/*
 * Turns double-precision taps into Q15 coefficients and keeps a kernel pointer that fits the
 * resampling ratio. The constructor sets up the design before picking a kernel, and an accepted
 * ratio change picks again from the same table. Run then calls that pointer on the state in
 * Buffers.
 */
#include "dsp/fir_s16.h"

#include <cmath>

namespace {

// Q15, truncated toward zero; 1.0 and above saturate to 32767, -1.0 and below to lowest. A
// design that is not a number (a NaN gain) gives 0.
int16_t Quantise(double tap, int16_t lowest) {
    if (tap >= 1.0) {
        return 32767;
    }
    if (tap <= -1.0) {
        return lowest;
    }
    if (std::isnan(tap)) {
        return 0;
    }
    // The magnitude is below 1 here, so the cast cannot overflow: 0.5 gives 16383.5, stored as
    // 16383, and -0.5 gives -16383.
    return static_cast<int16_t>(std::trunc(tap * 32767.0));
}

// The one-channel plain layout never holds -32768.
template <uint32_t Channels>
int16_t QuantiseFor(double tap, bool polyphase) {
    return Quantise(tap, Channels == 1 && !polyphase ? -32767 : -32768);
}

} // namespace

template <uint32_t Channels>
TFIRS16Common<Channels>::TFIRS16Common(const FirS16KernelSet& kernels) : KernelSource(&kernels) {
    InitialiseDesign();
    LoadKernel();
}

template <uint32_t Channels>
bool TFIRS16Common<Channels>::Allocate() {
    return TFIRBase::Allocate() && Buffers.Allocate(TapCount, Interpolation, Decimation);
}

template <uint32_t Channels>
void TFIRS16Common<Channels>::LoadCoefficients(const double* taps, bool reset) {
    // Taps that arrive while the storage has another geometry are dropped.
    if (Buffers.Matches(TapCount, Interpolation, Decimation)) {
        Buffers.LoadCoefficients(taps, reset, QuantiseFor<Channels>);
    }
}

template <uint32_t Channels>
BOOL TFIRS16Common<Channels>::SetResampling(uint32_t interpolation, uint32_t decimation) {
    if (!SetRatio(interpolation, decimation)) {
        return FALSE;
    }
    LoadKernel();
    return TRUE;
}

template <uint32_t Channels>
void TFIRS16Common<Channels>::LoadKernel() {
    // The entry is copied, so a later change of the global table reaches this object only at its
    // next SetResampling.
    Kernel = (*KernelSource)[static_cast<uint32_t>(KernelModeFor(Interpolation, Decimation))];
}

template <uint32_t Channels>
void TFIRS16Common<Channels>::Reset() {
    Buffers.Reset();
    DecimCountdown = 0;
}

template <uint32_t Channels>
uint32_t TFIRS16Common<Channels>::Release() {
    // Kept in a local because the member no longer exists after the delete.
    const uint32_t count = --RefCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

template class TFIRS16Common<1>;
template class TFIRS16Common<2>;

TFIR_S16::TFIR_S16() : TFIR_S16(FirS16KernelTable) {}

TFIR_S16::TFIR_S16(const FirS16KernelSet& kernels) : TFIRS16Common<1>(kernels) {}
