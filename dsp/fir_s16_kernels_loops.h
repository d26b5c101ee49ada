// The 16-bit FIR kernels: the shared mode loops (fir_kernel_loops.h) over a variant's policy V:
//   using Item = ...;                                int16_t (one channel) or uint32_t (a frame)
//   static constexpr uint32_t Channels;              int16 values per element
//   static void Push(int16_t* history, uint32_t index, Item item);  element index of the history
//   static Item Dot(const int16_t* coef, const int16_t* history, uint32_t n);  n % 4 == 0
//   static void Leave();                             after the last instruction of a call
// Push places the element in the variant's own history layout, which only its Dot reads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/fir_kernel_loops.h"
#include "dsp/fir_s16_kernels.h"

// A 32-bit two's complement sum of Q15 products, shifted right arithmetically by 15 and
// saturated to int16.
inline int16_t ShiftAndSaturate(uint32_t sum) {
    const int32_t shifted = static_cast<int32_t>(sum) >> 15;
    return static_cast<int16_t>(std::clamp<int32_t>(shifted, INT16_MIN, INT16_MAX));
}

// Frames of two int16, channel 0 in the low half.
inline int16_t FrameChannel0(uint32_t frame) {
    return static_cast<int16_t>(frame & 0xFFFF);
}
inline int16_t FrameChannel1(uint32_t frame) {
    return static_cast<int16_t>(frame >> 16);
}
inline uint32_t MakeFrame(int16_t channel0, int16_t channel1) {
    return uint32_t{static_cast<uint16_t>(channel0)} | uint32_t{static_cast<uint16_t>(channel1)}
                                                           << 16;
}

// The steps of the shared mode loops for a variant's policy V: every item is one element.
template <class V>
struct FirS16Steps {
    using Sample = int16_t;
    static constexpr uint32_t Channels = V::Channels;
    static constexpr uint32_t ItemValues = 1;

    static void Push(int16_t* history, uint32_t index, const typename V::Item* item) {
        V::Push(history, index, *item);
    }
    static void Emit(typename V::Item* item, const int16_t* coef, const int16_t* history,
                     uint32_t n) {
        *item = V::Dot(coef, history, n);
    }
    static void Leave() { V::Leave(); }
};

template <class V, KernelMode M>
int32_t RunFirS16Kernel(FirS16KernelState* state, void* output, const void* input, int32_t count) {
    if (count <= 0) {
        return 0;
    }
    using Item = typename V::Item;
    return RunFirMode<FirS16Steps<V>, M, Item, Item>(state, output, input, count);
}

template <class V>
constexpr FirS16KernelSet MakeFirS16KernelSet() {
    FirS16KernelSet set{};
    set[static_cast<uint32_t>(KernelMode::Plain)] = RunFirS16Kernel<V, KernelMode::Plain>;
    set[static_cast<uint32_t>(KernelMode::Polyphase)] = RunFirS16Kernel<V, KernelMode::Polyphase>;
    set[static_cast<uint32_t>(KernelMode::Decimating)] = RunFirS16Kernel<V, KernelMode::Decimating>;
    return set;
}
