// SSE3 variant of the envelope kernel: I^2 + Q^2 by horizontal adds.
#include <pmmintrin.h>

#include "engine/demod/demod_kernels_vector.h"

namespace {

struct HorizontalSquares {
    [[gnu::target("sse3")]] static __m128 Sum(__m128 a, __m128 b) { return _mm_hadd_ps(a, b); }
};

} // namespace

[[gnu::target("sse3"), gnu::flatten]] void AmKernelSse3(DemodulatorState& state, float* block,
                                                        uint32_t n) {
    AmKernelVector<HorizontalSquares>(state, block, n);
}
