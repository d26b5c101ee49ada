// The storage in which the FIR kernels run: one block holding a 16-byte-aligned history and,
// after it, the coefficients in kernel layout, for the plain/decimating geometry (L = 1) or the
// polyphase geometry (L >= 2). Sample is float (TFIR_F32, TFIR_F32_2CH) or int16 (TFIR_S16,
// TFIR_S16_2CH); Channels is 1, or 2 with every element a frame of two samples and each
// coefficient stored once per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "dsp/fir_f32_kernels.h"

template <class Sample, uint32_t Channels>
class FirBuffers {
public:
    // The largest block the filters allocate; longer filters or larger factors fail as if
    // memory had run out.
    static constexpr size_t kMaxBlockBytes = size_t{1} << 30;

    // One designed tap in the kernels' sample type; polyphase tells the layout it goes into.
    using CoefficientConverter = Sample (*)(double tap, bool polyphase);

    // Builds the geometry of N taps and the reduced factors L and M, with a cleared history,
    // cleared coefficients and the state of a reset. When the block cannot be had it returns
    // false and keeps the previous geometry, coefficients and state.
    bool Allocate(uint32_t taps, uint32_t interpolation, uint32_t decimation);

    bool HasStorage() const { return RawBlock != nullptr; }
    bool Matches(uint32_t taps, uint32_t interpolation, uint32_t decimation) const;

    // Writes the N designed taps, each converted, in the layout of the geometry. With reset the
    // history position and the polyphase branch restart; the history contents stay.
    void LoadCoefficients(const double* taps, bool reset, CoefficientConverter convert);
    // Float taps rounded to single precision.
    void LoadCoefficients(const double* taps, bool reset) requires std::is_same_v<Sample, float> {
        LoadCoefficients(taps, reset, [](double tap, bool) { return static_cast<float>(tap); });
    }

    // Clears the history, the decimation countdown and the polyphase branch.
    void Reset();

    // Takes over the history, its position and the polyphase branch of a source of the same
    // geometry; false (nothing changed) for any other source.
    bool CopyState(const FirBuffers& source);

    bool IsPolyphase() const { return Interpolation >= 2; }
    // Entries of the history the kernels see: N, or roundup4(P) in polyphase.
    uint32_t HistoryLength() const {
        return IsPolyphase() ? State.PhaseScanStart + 4 : State.TapCount;
    }

    FirKernelStateOf<Sample> State;
    uint32_t PhaseStride = 0; // elements from one polyphase branch to the next

private:
    struct AlignedDelete {
        void operator()(Sample* block) const;
    };

    void RestartPosition();
    // Elements the history position cycles through: N, or P in polyphase.
    uint32_t CycleLength() const { return IsPolyphase() ? State.PhaseTaps : State.TapCount; }

    std::unique_ptr<Sample[], AlignedDelete> RawBlock;
    size_t CoefSamples = 0;
    uint32_t Interpolation = 1;
};

template <uint32_t Channels>
using FirF32Buffers = FirBuffers<float, Channels>;

extern template class FirBuffers<float, 1>;
extern template class FirBuffers<float, 2>;
extern template class FirBuffers<int16_t, 1>;
extern template class FirBuffers<int16_t, 2>;
