// The float FIR kernels: the shared mode loops (fir_kernel_loops.h) over an arithmetic policy.
// Each instruction-set variant supplies a policy A and instantiates the kernels with it:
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
#include "dsp/fir_kernel_loops.h"

template <uint32_t Channels>
inline void CopyFloats(const float* from, float* to) {
    for (uint32_t ch = 0; ch < Channels; ++ch) {
        to[ch] = from[ch];
    }
}

// The steps of the shared mode loops for an arithmetic policy A: every item is one element of
// A::Channels floats.
template <class A>
struct FirF32Steps {
    using Sample = float;
    static constexpr uint32_t Channels = A::Channels;
    static constexpr uint32_t ItemValues = A::Channels;

    template <class In>
    static void Push(float* history, uint32_t index, const In* item) {
        A::Load(item, history + size_t(index) * Channels);
    }
    template <class Out>
    static void Emit(Out* item, const float* coef, const float* history, uint32_t n) {
        A::Store(item, A::Dot(coef, history, n));
    }
    static void Leave() { A::Leave(); }
};

// A count of 0 or below processes nothing; Plain then returns the count as it came, the other
// modes 0.
template <class A, SampleGroup G, KernelMode M>
inline int32_t RunFirKernel(FirKernelState* state, void* output, const void* input, int32_t count) {
    if (count <= 0) {
        return M == KernelMode::Plain ? count : 0;
    }
    using Types = SampleTypes<G>;
    return RunFirMode<FirF32Steps<A>, M, typename Types::In, typename Types::Out>(state, output,
                                                                                  input, count);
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
