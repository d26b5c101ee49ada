/*
 * Sizes, fills and clears the block that the kernels run on, and keeps State, whose pointers,
 * positions and branch offsets all refer to that block. Allocate comes first and fixes the layout;
 * LoadCoefficients then writes the taps into it. Taps are stored twice in a row so that a window
 * starting at any rotation finds them contiguous. Reset and CopyState change contents and
 * positions but never the layout.
 */
#include "dsp/fir_f32_buffers.h"

#include <algorithm>
#include <new>

namespace {

// Shared by Allocate and AlignedDelete, because memory from the aligned operator new[] must go
// back through operator delete[] with the same alignment.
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

// For example, 128 taps with L = 3 give P = 43, a history of 44, a stride of 88 and 3 * 88 + 4 =
// 268 coefficients.
Geometry MakeGeometry(uint32_t taps, uint32_t interpolation) {
    Geometry g;
    if (interpolation <= 1) {
        g.History = taps;
        g.Coefficients = 2 * size_t{taps};
        return g;
    }
    // The extra entry covers the remainder: 128 / 3 is 42, but branch 0 holds 43 taps. When L
    // divides N, one slot of every branch stays zero.
    g.PhaseTaps = taps / interpolation + 1;
    g.PhaseStride = RoundUp4(2 * g.PhaseTaps);
    g.History = RoundUp4(g.PhaseTaps);
    // When P mod 4 is 2 the dot product of the highest position reads the element after its
    // branch; for the last branch that is this zeroed padding (its history entry is always 0).
    g.Coefficients = interpolation * g.PhaseStride + 4;
    return g;
}

} // namespace

template <uint32_t Channels>
void FirF32Buffers<Channels>::AlignedDelete::operator()(float* block) const {
    ::operator delete[](block, kBlockAlignment);
}

template <uint32_t Channels>
bool FirF32Buffers<Channels>::Allocate(uint32_t taps, uint32_t interpolation, uint32_t decimation) {
    const Geometry g = MakeGeometry(taps, interpolation);
    const size_t floats = (g.History + g.Coefficients) * Channels;
    if (floats > kMaxBlockBytes / sizeof(float)) {
        return false;
    }
    // The nothrow form reports failure as null, and no member has changed by then, so the previous
    // block stays usable.
    auto* block = static_cast<float*>(
        ::operator new[](floats * sizeof(float), kBlockAlignment, std::nothrow));
    if (block == nullptr) {
        return false;
    }
    std::fill_n(block, floats, 0.0f);
    // This frees the previous block, so the raw pointers in State have to be rebuilt below.
    RawBlock.reset(block);
    CoefFloats = g.Coefficients * Channels;
    Interpolation = std::max(interpolation, 1u);
    PhaseStride = static_cast<uint32_t>(g.PhaseStride);

    // Branch offsets count floats, not frames: two channels, a stride of 88, L = 3 and M = 2 give
    // a branch of 176, a step of 352 and a bank of 528.
    const size_t branch = g.PhaseStride * Channels;
    State = FirKernelState{};
    State.HistoryBuffer = block;
    State.CoefBuffer = block + g.History * Channels;
    State.TapCount = taps;
    State.Decimation = decimation;
    State.PhaseTaps = static_cast<uint32_t>(g.PhaseTaps);
    State.PhaseScanStart = static_cast<uint32_t>(g.History) - 4;
    State.PhaseStep = decimation * branch;
    State.PhaseBankSize = Interpolation * branch;
    State.PhaseLast = (Interpolation - 1) * branch;
    RestartPosition();
    return true;
}

template <uint32_t Channels>
bool FirF32Buffers<Channels>::Matches(uint32_t taps, uint32_t interpolation,
                                      uint32_t decimation) const {
    return HasStorage() && State.TapCount == taps && Interpolation == std::max(interpolation, 1u) &&
           State.Decimation == decimation;
}

template <uint32_t Channels>
void FirF32Buffers<Channels>::LoadCoefficients(const double* taps, bool reset) {
    // State.CoefBuffer points to const, so its offset is applied to the owning pointer to get a
    // writable one.
    float* const coef = RawBlock.get() + (State.CoefBuffer - State.HistoryBuffer);
    std::fill_n(coef, CoefFloats, 0.0f);
    const uint32_t n = State.TapCount;
    const auto put = [](float* element, double tap) {
        std::fill_n(element, Channels, static_cast<float>(tap));
    };
    if (!IsPolyphase()) {
        for (uint32_t i = 0; i < n; ++i) {
            put(coef + size_t{i} * Channels, taps[i]);
            put(coef + (size_t{i} + n) * Channels, taps[i]);
        }
    } else {
        // Branch p holds h[p + tL] at P - 1 - t, and is stored twice in a row.
        const uint32_t p = State.PhaseTaps;
        for (uint32_t phase = 0; phase < Interpolation; ++phase) {
            float* const branch = coef + size_t{phase} * PhaseStride * Channels;
            uint32_t t = 0;
            // The index is size_t so that stepping past n cannot wrap. A branch has at most P
            // taps, which keeps p - 1 - t from going below 0.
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

template <uint32_t Channels>
void FirF32Buffers<Channels>::RestartPosition() {
    State.HistoryPos = CycleLength() - 1;
    State.PhaseCurrent = 0;
}

template <uint32_t Channels>
void FirF32Buffers<Channels>::Reset() {
    if (!HasStorage()) {
        return;
    }
    std::fill_n(State.HistoryBuffer, size_t{HistoryLength()} * Channels, 0.0f);
    State.DecimCountdown = 0;
    RestartPosition();
}

template <uint32_t Channels>
bool FirF32Buffers<Channels>::CopyState(const FirF32Buffers& source) {
    // PhaseCurrent is an offset into the coefficient layout, so it only carries over between equal
    // geometries.
    if (!source.Matches(State.TapCount, Interpolation, State.Decimation) || !HasStorage()) {
        return false;
    }
    std::copy_n(source.State.HistoryBuffer, size_t{HistoryLength()} * Channels,
                State.HistoryBuffer);
    State.HistoryPos = source.State.HistoryPos;
    State.PhaseCurrent = source.State.PhaseCurrent;
    return true;
}

template class FirF32Buffers<1>;
template class FirF32Buffers<2>;
