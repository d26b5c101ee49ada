// The storage in which the float FIR kernels run: one block holding a 16-byte-aligned history
// and, after it, the coefficients in kernel layout, for the plain/decimating geometry (L = 1)
// or the polyphase geometry (L >= 2). Channels is 1 (TFIR_F32) or 2 (TFIR_F32_2CH, every
// element a frame of two floats, each coefficient stored once per channel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/fir_f32_kernels.h"

template <uint32_t Channels>
class FirF32Buffers {
public:
    // The largest block the filters allocate; longer filters or larger factors fail as if
    // memory had run out.
    static constexpr size_t kMaxBlockBytes = size_t{1} << 30;

    // Builds the geometry of N taps and the reduced factors L and M, with a cleared history,
    // cleared coefficients and the state of a reset. When the block cannot be had it returns
    // false and keeps the previous geometry, coefficients and state.
    bool Allocate(uint32_t taps, uint32_t interpolation, uint32_t decimation);

    bool HasStorage() const { return RawBlock != nullptr; }
    bool Matches(uint32_t taps, uint32_t interpolation, uint32_t decimation) const;

    // Writes the N designed taps in the layout of the geometry. With reset the history
    // position and the polyphase branch restart; the history contents stay.
    void LoadCoefficients(const double* taps, bool reset);

    // Clears the history, the decimation countdown and the polyphase branch.
    void Reset();

    // Takes over the history, its position and the polyphase branch of a source of the same
    // geometry; false (nothing changed) for any other source.
    bool CopyState(const FirF32Buffers& source);

    bool IsPolyphase() const { return Interpolation >= 2; }
    // Entries of the history the kernels see: N, or roundup4(P) in polyphase.
    uint32_t HistoryLength() const {
        return IsPolyphase() ? State.PhaseScanStart + 4 : State.TapCount;
    }

    FirKernelState State;
    uint32_t PhaseStride = 0; // elements from one polyphase branch to the next

private:
    struct AlignedDelete {
        void operator()(float* block) const;
    };

    void RestartPosition();
    // Elements the history position cycles through: N, or P in polyphase.
    uint32_t CycleLength() const { return IsPolyphase() ? State.PhaseTaps : State.TapCount; }

    std::unique_ptr<float[], AlignedDelete> RawBlock;
    size_t CoefFloats = 0;
    uint32_t Interpolation = 1;
};

extern template class FirF32Buffers<1>;
extern template class FirF32Buffers<2>;
