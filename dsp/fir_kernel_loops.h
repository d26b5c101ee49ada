// The three FIR kernel modes, written once for the float and the 16-bit kernels over a step
// policy K:
//   using Sample = ...;                      history and coefficient values (float or int16_t)
//   static constexpr uint32_t Channels;      Sample values per history or coefficient element
//   static constexpr uint32_t ItemValues;    input or output values per item (a sample, a frame)
//   static void Push(Sample* history, uint32_t index, const In* item);  item into element index
//   static void Emit(Out* item, const Sample* coef, const Sample* history, uint32_t n);
//                                            one output from n terms, n % 4 == 0
//   static void Leave();                     after the last instruction of a call
// Push and Emit are overloaded or templated on the item types the policy serves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dsp/fir_f32_kernels.h"

// Steps every mode takes per input: the item enters the history at n - 1 - pos, and the position
// moves down circularly. Returns the position before the move, where the coefficient run of this
// input starts.
template <class K, class In>
inline uint32_t PushFirInput(typename K::Sample* history, uint32_t& pos, uint32_t n,
                             const In* item) {
    const uint32_t start = pos;
    K::Push(history, n - 1 - pos, item);
    pos = (pos == 0 ? n : pos) - 1;
    return start;
}

// Pushes count items without an output: each contiguous stretch of history entries up to the
// wrap is filled in one loop.
template <class K, class In>
inline void PushFirRun(typename K::Sample* history, uint32_t& pos, uint32_t n, const In* items,
                       size_t count) {
    while (count != 0) {
        const size_t run = count < size_t{pos} + 1 ? count : size_t{pos} + 1;
        const uint32_t first = n - 1 - pos;
        if constexpr (std::is_same_v<typename K::Sample, float> && std::is_same_v<In, float>) {
            // Float items enter a float history as they are.
            std::copy_n(items, run * K::ItemValues, history + size_t{first} * K::Channels);
        } else {
            for (size_t j = 0; j < run; ++j) {
                K::Push(history, first + static_cast<uint32_t>(j), items + j * K::ItemValues);
            }
        }
        pos = run == size_t{pos} + 1 ? n - 1 : pos - static_cast<uint32_t>(run);
        items += run * K::ItemValues;
        count -= run;
    }
}

// The loops keep the object's fields in locals: an integer output buffer could alias them.

// Plain and Decimating: N terms from CoefBuffer + the position. Decimating yields only every
// M-th input's output; its countdown carries over from call to call.
template <class K, bool Decimate, class In, class Out>
inline size_t RunFirDirect(FirKernelStateOf<typename K::Sample>& s, Out* out, const In* in,
                           size_t count) {
    auto* const history = s.HistoryBuffer;
    const auto* const coef = s.CoefBuffer;
    const uint32_t n = s.TapCount;
    const uint32_t restart = s.Decimation - 1;
    uint32_t pos = s.HistoryPos;
    uint32_t countdown = s.DecimCountdown;
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        if constexpr (Decimate) {
            // The inputs that yield no output go in as one run.
            const size_t skipped = countdown < count - i ? countdown : count - i;
            PushFirRun<K>(history, pos, n, in + i * K::ItemValues, skipped);
            i += skipped;
            countdown -= static_cast<uint32_t>(skipped);
            if (i == count) {
                break;
            }
            countdown = restart;
        }
        const uint32_t start = PushFirInput<K>(history, pos, n, in + i * K::ItemValues);
        K::Emit(out + written * K::ItemValues, coef + size_t(start) * K::Channels, history, n);
        ++written;
    }
    s.HistoryPos = pos;
    if constexpr (Decimate) {
        s.DecimCountdown = countdown;
    }
    return written;
}

// Each input yields one output per branch phi, phi + M, ... below L; the branch then moves back
// by L, into [0, M - 1], for the next input.
template <class K, class In, class Out>
inline size_t RunFirPolyphase(FirKernelStateOf<typename K::Sample>& s, Out* out, const In* in,
                              size_t count) {
    auto* const history = s.HistoryBuffer;
    const auto* const coef = s.CoefBuffer;
    const uint32_t p = s.PhaseTaps;
    const uint32_t terms = s.PhaseScanStart + 4;
    const size_t step = s.PhaseStep;
    const size_t bank = s.PhaseBankSize;
    const size_t last = s.PhaseLast;
    uint32_t pos = s.HistoryPos;
    size_t phase = s.PhaseCurrent;
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto* run =
            coef + size_t(PushFirInput<K>(history, pos, p, in + i * K::ItemValues)) * K::Channels;
        for (; phase <= last; phase += step) {
            K::Emit(out + written * K::ItemValues, run + phase, history, terms);
            ++written;
        }
        phase -= bank;
    }
    s.HistoryPos = pos;
    s.PhaseCurrent = phase;
    return written;
}

// One call of mode M on count > 0 items; returns the number of outputs written.
template <class K, KernelMode M, class In, class Out>
inline int32_t RunFirMode(FirKernelStateOf<typename K::Sample>* state, void* output,
                          const void* input, int32_t count) {
    auto* out = static_cast<Out*>(output);
    const auto* in = static_cast<const In*>(input);
    size_t written;
    if constexpr (M == KernelMode::Polyphase) {
        written = RunFirPolyphase<K>(*state, out, in, size_t(count));
    } else {
        written = RunFirDirect<K, M == KernelMode::Decimating>(*state, out, in, size_t(count));
    }
    K::Leave();
    return static_cast<int32_t>(written);
}
