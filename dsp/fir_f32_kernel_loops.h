// The three kernel modes, written once over an arithmetic policy. Each instruction-set variant
// supplies a policy A and instantiates the loops with it:
//   static constexpr uint32_t Channels;              1 or 2 floats per element
//   using Sum = ...;                                 the per-channel sums of one output
//   static void Load(const In* in, float* element);  one input item into the history
//   static Sum Dot(const float* coef, const float* history, uint32_t n);  n % 4 == 0, n >= 4
//   static void Store(Out* out, const Sum& sum);     one output item
//   static void Leave();                             after the last instruction of a call
// Load and Store are overloaded on the sample types of the groups the variant provides.
#pragma once

#include <cstdint>
#include <utility>

#include "dsp/fir_f32_kernels.h"

template <uint32_t Channels>
inline void CopyFloats(const float* from, float* to) {
    for (uint32_t ch = 0; ch < Channels; ++ch) {
        to[ch] = from[ch];
    }
}

// Steps every mode takes per input: the item enters the history at n - 1 - pos, and the
// position moves down circularly. Returns the position before the move, where the
// coefficient run of this input starts.
template <class A, class In>
inline uint32_t PushInput(float* history, uint32_t& pos, uint32_t n, const In* in) {
    const uint32_t start = pos;
    A::Load(in, history + size_t(n - 1 - pos) * A::Channels);
    pos = (pos == 0 ? n : pos) - 1;
    return start;
}

// The loops keep the object's fields in locals: an integer output buffer could alias them.

// Plain and Decimating: N terms from CoefBuffer + the position. Decimating yields only every
// M-th input's output; its countdown carries over from call to call.
template <class A, bool Decimate, class In, class Out>
inline size_t RunDirect(FirKernelState& s, Out* out, const In* in, size_t count) {
    constexpr uint32_t C = A::Channels;
    float* const history = s.HistoryBuffer;
    const float* const coef = s.CoefBuffer;
    const uint32_t n = s.TapCount;
    const uint32_t restart = s.Decimation - 1;
    uint32_t pos = s.HistoryPos;
    uint32_t countdown = s.DecimCountdown;
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t start = PushInput<A>(history, pos, n, in + i * C);
        if constexpr (Decimate) {
            if (countdown != 0) {
                --countdown;
                continue;
            }
            countdown = restart;
        }
        A::Store(out + written * C, A::Dot(coef + size_t(start) * C, history, n));
        ++written;
    }
    s.HistoryPos = pos;
    if constexpr (Decimate) {
        s.DecimCountdown = countdown;
    }
    return written;
}

// Each input yields one output per branch phi, phi + M, ... below L; the branch then moves
// back by L, into [0, M - 1], for the next input.
template <class A, class In, class Out>
inline size_t RunPolyphase(FirKernelState& s, Out* out, const In* in, size_t count) {
    constexpr uint32_t C = A::Channels;
    float* const history = s.HistoryBuffer;
    const float* const coef = s.CoefBuffer;
    const uint32_t p = s.PhaseTaps;
    const uint32_t terms = s.PhaseScanStart + 4;
    const size_t step = s.PhaseStep;
    const size_t bank = s.PhaseBankSize;
    const size_t last = s.PhaseLast;
    uint32_t pos = s.HistoryPos;
    size_t phase = s.PhaseCurrent;
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const float* run = coef + size_t(PushInput<A>(history, pos, p, in + i * C)) * C;
        for (; phase <= last; phase += step) {
            A::Store(out + written * C, A::Dot(run + phase, history, terms));
            ++written;
        }
        phase -= bank;
    }
    s.HistoryPos = pos;
    s.PhaseCurrent = phase;
    return written;
}

// A count of 0 or below processes nothing; Plain then returns the count as it came, the other
// modes 0.
template <class A, SampleGroup G, KernelMode M>
inline int32_t RunFirKernel(FirKernelState* state, void* output, const void* input, int32_t count) {
    if (count <= 0) {
        return M == KernelMode::Plain ? count : 0;
    }
    using In = typename SampleTypes<G>::In;
    using Out = typename SampleTypes<G>::Out;
    auto* out = static_cast<Out*>(output);
    const auto* in = static_cast<const In*>(input);
    size_t written;
    if constexpr (M == KernelMode::Polyphase) {
        written = RunPolyphase<A>(*state, out, in, size_t(count));
    } else {
        written = RunDirect<A, M == KernelMode::Decimating>(*state, out, in, size_t(count));
    }
    A::Leave();
    return static_cast<int32_t>(written);
}

// Entry points of a variant whose policy needs no instruction set beyond the build's own.
// Variants that do declare the same member with their target attribute (and flatten, so the
// loops and the policy are compiled into it).
template <class A>
struct FirKernelEntries {
    template <SampleGroup G, KernelMode M>
    static int32_t Run(FirKernelState* state, void* output, const void* input, int32_t count) {
        return RunFirKernel<A, G, M>(state, output, input, count);
    }
};

// A table of the entries of E for the groups in GroupMask (bit g for SampleGroup g); the
// entries of the other groups are null.
template <class E, uint32_t GroupMask, size_t Index>
constexpr void SetFirKernelEntry(FirKernelTable& table) {
    constexpr uint32_t group = Index / kKernelModeCount;
    if constexpr ((GroupMask >> group) & 1) {
        table[Index] = &E::template Run<SampleGroup(group), KernelMode(Index % kKernelModeCount)>;
    }
}

template <class E, uint32_t GroupMask = (1u << kSampleGroupCount) - 1>
constexpr FirKernelTable MakeFirKernelTable() {
    FirKernelTable table{};
    [&]<size_t... I>(std::index_sequence<I...>) {
        (SetFirKernelEntry<E, GroupMask, I>(table), ...);
    }
    (std::make_index_sequence<kFirKernelCount>{});
    return table;
}

constexpr uint32_t GroupBit(SampleGroup group) {
    return 1u << static_cast<uint32_t>(group);
}
