// SSE kernels: all groups for one channel, F32ToF32 for two channels. The partial sums are
// combined as (s0 + s2) + (s1 + s3).
#include "dsp/fir_f32_sse_arith.h"

namespace {

struct PairwiseCombine {
    [[gnu::target("sse")]] static __m128 Apply(__m128 acc) {
        const __m128 halves = _mm_add_ps(acc, _mm_movehl_ps(acc, acc)); // s0 + s2, s1 + s3
        return _mm_add_ss(halves, _mm_shuffle_ps(halves, halves, 1));
    }
};

// Two channels, F32ToF32: a register holds two frames, so the four partial sums of each
// channel sit in two accumulators (frames 0, 1 and frames 2, 3 of each block); lanes 0 and 1
// of Sum are the two channels' results.
struct SseStereoArith {
    static constexpr uint32_t Channels = 2;
    using Sum = __m128;

    static void Load(const float* in, float* element) { CopyFloats<2>(in, element); }

    [[gnu::target("sse")]] static Sum Dot(const float* coef, const float* history, uint32_t n) {
        __m128 low = _mm_setzero_ps();
        __m128 high = _mm_setzero_ps();
        for (size_t k = n; k != 0;) {
            k -= 4;
            low = SseMultiplyAccumulate(low, coef + 2 * k, history + 2 * k);
            high = SseMultiplyAccumulate(high, coef + 2 * k + 4, history + 2 * k + 4);
        }
        const __m128 halves = _mm_add_ps(low, high); // per channel: s0 + s2, s1 + s3
        return _mm_add_ps(halves, _mm_movehl_ps(halves, halves));
    }

    [[gnu::target("sse")]] static void Store(float* out, Sum sum) {
        _mm_storel_pi(reinterpret_cast<__m64*>(out), sum);
    }

    static void Leave() {}
};

} // namespace

constinit const FirKernelTable FirF32KernelsSse =
    MakeFirKernelTable<FirKernelEntries<SseArith<PairwiseCombine>>>();
constinit const FirKernelTable FirF32x2KernelsSse =
    MakeFirKernelTable<FirKernelEntries<SseStereoArith>, GroupBit(SampleGroup::F32ToF32)>();
