// The three modes of the 16-bit FIR kernels, written once over a variant's policy V:
//   using Item = ...;                                int16_t (one channel) or uint32_t (a frame)
//   static constexpr uint32_t Channels;              int16 values per element
//   static void Push(int16_t* history, uint32_t index, Item item);  element index of the history
//   static Item Dot(const int16_t* coef, const int16_t* history, uint32_t n);  n % 4 == 0
//   static void Leave();                             after the last instruction of a call
// Push places the element in the variant's own history layout, which only its Dot reads.
#pragma once

#include <algorithm>
#include <cstdint>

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

// Each input enters the history at n - 1 - pos, then the position moves down circularly. Returns
// the position before the move, where the coefficient run of this input starts. The loops keep
// the object's fields in locals while they run.
template <class V>
inline uint32_t PushS16Input(int16_t* history, uint32_t& pos, uint32_t n, typename V::Item item) {
    const uint32_t start = pos;
    V::Push(history, n - 1 - pos, item);
    pos = (pos == 0 ? n : pos) - 1;
    return start;
}

// Plain and Decimating: N terms from CoefBuffer + the position. Decimating yields only every
// M-th input's output; its countdown carries over from call to call.
template <class V, bool Decimate>
inline int32_t RunS16Direct(FirS16KernelState& s, typename V::Item* out, const typename V::Item* in,
                            int32_t count) {
    int16_t* const history = s.HistoryBuffer;
    const int16_t* const coef = s.CoefBuffer;
    const uint32_t n = s.TapCount;
    const uint32_t restart = s.Decimation - 1;
    uint32_t pos = s.HistoryPos;
    uint32_t countdown = s.DecimCountdown;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t start = PushS16Input<V>(history, pos, n, in[i]);
        if constexpr (Decimate) {
            if (countdown != 0) {
                --countdown;
                continue;
            }
            countdown = restart;
        }
        out[written++] = V::Dot(coef + size_t{start} * V::Channels, history, n);
    }
    s.HistoryPos = pos;
    if constexpr (Decimate) {
        s.DecimCountdown = countdown;
    }
    return written;
}

// Each input yields one output per branch phi, phi + M, ... below L; the branch then moves back
// by L, into [0, M - 1], for the next input.
template <class V>
inline int32_t RunS16Polyphase(FirS16KernelState& s, typename V::Item* out,
                               const typename V::Item* in, int32_t count) {
    int16_t* const history = s.HistoryBuffer;
    const int16_t* const coef = s.CoefBuffer;
    const uint32_t p = s.PhaseTaps;
    const uint32_t terms = s.PhaseScanStart + 4;
    const size_t step = s.PhaseStep;
    const size_t bank = s.PhaseBankSize;
    const size_t last = s.PhaseLast;
    uint32_t pos = s.HistoryPos;
    size_t phase = s.PhaseCurrent;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* run = coef + size_t{PushS16Input<V>(history, pos, p, in[i])} * V::Channels;
        for (; phase <= last; phase += step) {
            out[written++] = V::Dot(run + phase, history, terms);
        }
        phase -= bank;
    }
    s.HistoryPos = pos;
    s.PhaseCurrent = phase;
    return written;
}

template <class V, KernelMode M>
int32_t RunFirS16Kernel(FirS16KernelState* state, void* output, const void* input, int32_t count) {
    if (count <= 0) {
        return 0;
    }
    auto* out = static_cast<typename V::Item*>(output);
    const auto* in = static_cast<const typename V::Item*>(input);
    int32_t written;
    if constexpr (M == KernelMode::Polyphase) {
        written = RunS16Polyphase<V>(*state, out, in, count);
    } else {
        written = RunS16Direct<V, M == KernelMode::Decimating>(*state, out, in, count);
    }
    V::Leave();
    return written;
}

template <class V>
constexpr FirS16KernelSet MakeFirS16KernelSet() {
    FirS16KernelSet set{};
    set[static_cast<uint32_t>(KernelMode::Plain)] = RunFirS16Kernel<V, KernelMode::Plain>;
    set[static_cast<uint32_t>(KernelMode::Polyphase)] = RunFirS16Kernel<V, KernelMode::Polyphase>;
    set[static_cast<uint32_t>(KernelMode::Decimating)] = RunFirS16Kernel<V, KernelMode::Decimating>;
    return set;
}
