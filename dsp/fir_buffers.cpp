/*
 * Carves one zeroed block into a sample history with the coefficients behind it, and keeps a
 * kernel state pointing into both. Sizes are worked out in elements, then scaled by the channel
 * count. Allocate has to succeed before coefficients are loaded, because loading relies on the
 * pointers and sizes it set. Restarting, clearing and copying a running state reuse the block.
 */
#include "dsp/fir_buffers.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::align_val_t kBlockAlignment{16};

constexpr size_t RoundUp4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// Sizes in elements of one geometry, computed in size_t so that no factor wraps.
struct Geometry {
    size_t History = 0;
    size_t Coefficients = 0;
    size_t PhaseTaps = 0;
    size_t PhaseStride = 0;
};

Geometry MakeGeometry(uint32_t taps, uint32_t interpolation) {
    Geometry g;
    if (interpolation <= 1) {
        g.History = taps;
        g.Coefficients = 2 * size_t{taps};
        return g;
    }
    // The extra tap covers the remainder of the division. 128 taps with L = 3 give P = 43, a
    // stride of RoundUp4(86) = 88, a history of 44 and 3 * 88 + 4 = 268 coefficients.
    g.PhaseTaps = taps / interpolation + 1;
    g.PhaseStride = RoundUp4(2 * g.PhaseTaps);
    g.History = RoundUp4(g.PhaseTaps);
    // When P mod 4 is 2 the dot product of the highest position reads the element after its
    // branch; for the last branch that is this zeroed padding (its history entry is always 0).
    g.Coefficients = interpolation * g.PhaseStride + 4;
    return g;
}

} // namespace

// Memory from the aligned operator new[] must go back through the matching aligned delete; a plain
// delete[] would be undefined behaviour.
template <class Sample, uint32_t Channels>
void FirBuffers<Sample, Channels>::AlignedDelete::operator()(Sample* block) const {
    ::operator delete[](block, kBlockAlignment);
}

template <class Sample, uint32_t Channels>
bool FirBuffers<Sample, Channels>::Allocate(uint32_t taps, uint32_t interpolation,
                                            uint32_t decimation) {
    const Geometry g = MakeGeometry(taps, interpolation);
    const size_t samples = (g.History + g.Coefficients) * Channels;
    // No member has changed yet, so returning here or on a null block keeps the previous geometry
    // usable.
    if (samples > kMaxBlockBytes / sizeof(Sample)) {
        return false;
    }
    auto* block = static_cast<Sample*>(
        ::operator new[](samples * sizeof(Sample), kBlockAlignment, std::nothrow));
    if (block == nullptr) {
        return false;
    }
    std::fill_n(block, samples, Sample{0});
    RawBlock.reset(block);
    CoefSamples = g.Coefficients * Channels;
    Interpolation = std::max(interpolation, 1u);
    PhaseStride = static_cast<uint32_t>(g.PhaseStride);

    // PhaseStride counts elements, but the three offsets derived from branch count samples. Two
    // channels, L = 3, M = 2 and a stride of 88 give a branch of 176, a step of 352 and a bank of
    // 528.
    const size_t branch = g.PhaseStride * Channels;
    State = FirKernelStateOf<Sample>{};
    State.HistoryBuffer = block;
    State.CoefBuffer = block + g.History * Channels;
    State.TapCount = taps;
    State.Decimation = decimation;
    State.PhaseTaps = static_cast<uint32_t>(g.PhaseTaps);
    // HistoryLength() adds the 4 back in polyphase. The subtraction needs at least 4 history
    // entries, so plain taps must not be below 4.
    State.PhaseScanStart = static_cast<uint32_t>(g.History) - 4;
    State.PhaseStep = decimation * branch;
    State.PhaseBankSize = Interpolation * branch;
    State.PhaseLast = (Interpolation - 1) * branch;
    RestartPosition();
    return true;
}

template <class Sample, uint32_t Channels>
bool FirBuffers<Sample, Channels>::Matches(uint32_t taps, uint32_t interpolation,
                                           uint32_t decimation) const {
    return HasStorage() && State.TapCount == taps && Interpolation == std::max(interpolation, 1u) &&
           State.Decimation == decimation;
}

template <class Sample, uint32_t Channels>
void FirBuffers<Sample, Channels>::LoadCoefficients(const double* taps, bool reset,
                                                    CoefficientConverter convert) {
    Sample* const coef = RawBlock.get() + (State.CoefBuffer - State.HistoryBuffer);
    std::fill_n(coef, CoefSamples, Sample{0});
    const uint32_t n = State.TapCount;
    const bool polyphase = IsPolyphase();
    const auto put = [convert, polyphase](Sample* element, double tap) {
        std::fill_n(element, Channels, convert(tap, polyphase));
    };
    if (!IsPolyphase()) {
        // Two copies back to back let N consecutive coefficients be read from any start up to N
        // without wrapping.
        for (uint32_t i = 0; i < n; ++i) {
            put(coef + size_t{i} * Channels, taps[i]);
            put(coef + (size_t{i} + n) * Channels, taps[i]);
        }
    } else {
        // Branch p holds h[p + tL] at P - 1 - t, and is stored twice in a row.
        const uint32_t p = State.PhaseTaps;
        for (uint32_t phase = 0; phase < Interpolation; ++phase) {
            Sample* const branch = coef + size_t{phase} * PhaseStride * Channels;
            uint32_t t = 0;
            // With N = 128, L = 3 and P = 43, branch 0 puts taps 0, 3 to 126 into slots 42 down to
            // 0. Branch 2 has 42 taps, so its slot 0 keeps the 0 from the fill above.
            for (size_t i = phase; i < n; i += Interpolation, ++t) {
                put(branch + size_t{p - 1 - t} * Channels, taps[i]);
            }
            std::copy_n(branch, size_t{p} * Channels, branch + size_t{p} * Channels);
        }
    }
    if (reset) {
        RestartPosition();
    }
}

template <class Sample, uint32_t Channels>
void FirBuffers<Sample, Channels>::RestartPosition() {
    // In plain mode a sample is stored at N - 1 - HistoryPos, so the next one goes to entry 0.
    State.HistoryPos = CycleLength() - 1;
    State.PhaseCurrent = 0;
}

template <class Sample, uint32_t Channels>
void FirBuffers<Sample, Channels>::Reset() {
    if (!HasStorage()) {
        return;
    }
    std::fill_n(State.HistoryBuffer, size_t{HistoryLength()} * Channels, Sample{0});
    State.DecimCountdown = 0;
    RestartPosition();
}

// The position and branch fit only an identical layout, hence the match. Coefficients and
// DecimCountdown stay this object's own.
template <class Sample, uint32_t Channels>
bool FirBuffers<Sample, Channels>::CopyState(const FirBuffers& source) {
    if (!source.Matches(State.TapCount, Interpolation, State.Decimation) || !HasStorage()) {
        return false;
    }
    std::copy_n(source.State.HistoryBuffer, size_t{HistoryLength()} * Channels,
                State.HistoryBuffer);
    State.HistoryPos = source.State.HistoryPos;
    State.PhaseCurrent = source.State.PhaseCurrent;
    return true;
}

template class FirBuffers<float, 1>;
template class FirBuffers<float, 2>;
template class FirBuffers<int16_t, 1>;
template class FirBuffers<int16_t, 2>;
