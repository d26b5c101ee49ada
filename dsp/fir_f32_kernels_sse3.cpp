// SSE3 kernels: all groups for one channel. As SSE, but the partial sums are combined with two
// horizontal additions, as (s0 + s1) + (s2 + s3).
#include <pmmintrin.h>

#include "dsp/fir_f32_sse_arith.h"

namespace {

struct HorizontalCombine {
    [[gnu::target("sse3")]] static __m128 Apply(__m128 acc) {
        const __m128 pairs = _mm_hadd_ps(acc, acc); // s0 + s1, s2 + s3
        return _mm_hadd_ps(pairs, pairs);
    }
};

using Sse3Arith = SseArith<HorizontalCombine>;

// The loops and the policy are inlined into each entry, which is compiled for SSE3.
struct Sse3Entries {
    template <SampleGroup G, KernelMode M>
    [[gnu::target("sse3"), gnu::flatten]] static int32_t Run(FirKernelState* state, void* output,
                                                             const void* input, int32_t count) {
        return RunFirKernel<Sse3Arith, G, M>(state, output, input, count);
    }
};

} // namespace

constinit const FirKernelTable FirF32KernelsSse3 = MakeFirKernelTable<Sse3Entries>();
