/*
 * Delays a signal by half the filter length through the filter's own circular history, applying
 * the gain on output only. The position comes from the shared kernel state and is stored back
 * after the block, so the next call continues there.
 */
#include "dsp/fir_f32.h"

#include <limits>
#include <type_traits>

namespace {

template <class Out>
Out TruncatedSample(double value) {
    if constexpr (std::is_same_v<Out, float>) {
        return static_cast<float>(value);
    } else {
        // The negated test also sends NaN to the minimum, keeping the cast below in range. For
        // int16, 40000.0 becomes 32767 and -1.9 becomes -1.
        if (!(value > std::numeric_limits<Out>::min())) {
            return std::numeric_limits<Out>::min();
        }
        if (value >= std::numeric_limits<Out>::max()) {
            return std::numeric_limits<Out>::max();
        }
        return static_cast<Out>(value);
    }
}

} // namespace

TFIR_F32::TFIR_F32() : TFIR_F32(FirF32KernelTable) {}

TFIR_F32::TFIR_F32(const FirKernelTable& kernels) : TFIRF32Common<1>(kernels) {}

template <class Out, class In>
requires(kSampleGroupOf<In, Out> <
         kSampleGroupCount) uint32_t TFIR_F32::Delay(Out* output, const In* input, int32_t count) {
    if (Interpolation != 1 || Decimation != 1 || !HasStorage() || count <= 0) {
        return 0;
    }
    FirKernelState& s = Buffers.State;
    const uint32_t n = s.TapCount;
    const uint32_t lag = n / 2;
    uint32_t pos = s.HistoryPos;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t newest = n - 1 - pos;
        s.HistoryBuffer[newest] = static_cast<float>(input[i]);
        // Adding n first keeps the unsigned index from wrapping below 0: with n = 8 and newest =
        // 1, (1 + 8 - 4) % 8 reads entry 5, written four samples earlier.
        const float delayed = s.HistoryBuffer[(newest + n - lag) % n];
        output[i] = TruncatedSample<Out>(double{delayed} * Gain);
        pos = (pos == 0 ? n : pos) - 1;
    }
    s.HistoryPos = pos;
    return static_cast<uint32_t>(count);
}

template uint32_t TFIR_F32::Delay(int16_t*, const int16_t*, int32_t);
template uint32_t TFIR_F32::Delay(float*, const int16_t*, int32_t);
template uint32_t TFIR_F32::Delay(int32_t*, const int32_t*, int32_t);
template uint32_t TFIR_F32::Delay(float*, const int32_t*, int32_t);
template uint32_t TFIR_F32::Delay(float*, const float*, int32_t);
template uint32_t TFIR_F32::Delay(int16_t*, const float*, int32_t);
template uint32_t TFIR_F32::Delay(int32_t*, const float*, int32_t);
