// The SSE variants of the integer-pair converters, for processors with SSE but perhaps without
// SSE2: the integers are converted from MMX registers (cvtpi2ps), two at a time. Written in
// inline assembly because the compiler would turn MMX intrinsics into SSE2 code in 64-bit
// mode. Items run from the last to the first, two frames per step; the MMX state is emptied
// before returning.
#include "dsp/sample_converters.h"

#include <cstddef>

namespace {

alignas(16) constexpr float kS16Scales[4] = {kS16ToF32Scale, kS16ToF32Scale, kS16ToF32Scale,
                                             kS16ToF32Scale};
alignas(16) constexpr float kS32Scales[4] = {kS32ToF32Scale, kS32ToF32Scale, kS32ToF32Scale,
                                             kS32ToF32Scale};

} // namespace

void ConvertS32x2ToF32x2Sse(void* output, const void* input, uint32_t count) {
    size_t frames = count;
    asm volatile("movaps %[scale], %%xmm7\n\t"
                 "cmp $2, %[frames]\n\t"
                 "jb 2f\n"
                 "1:\n\t"
                 "sub $2, %[frames]\n\t"
                 "cvtpi2ps 8(%[in],%[frames],8), %%xmm1\n\t"
                 "cvtpi2ps (%[in],%[frames],8), %%xmm0\n\t"
                 "movlhps %%xmm1, %%xmm0\n\t"
                 "mulps %%xmm7, %%xmm0\n\t"
                 "movups %%xmm0, (%[out],%[frames],8)\n\t"
                 "cmp $2, %[frames]\n\t"
                 "jae 1b\n"
                 "2:\n\t"
                 "test %[frames], %[frames]\n\t"
                 "jz 3f\n\t"
                 "cvtpi2ps (%[in]), %%xmm0\n\t"
                 "mulps %%xmm7, %%xmm0\n\t"
                 "movlps %%xmm0, (%[out])\n"
                 "3:\n\t"
                 "emms"
                 : [frames] "+r"(frames)
                 : [in] "r"(input), [out] "r"(output), [scale] "m"(kS32Scales)
                 : "xmm0", "xmm1", "xmm7", "mm0", "cc", "memory");
}

void ConvertS16x2ToF32x2Sse(void* output, const void* input, uint32_t count) {
    size_t frames = count;
    // punpcklwd/punpckhwd of a register with itself put each int16 in the high half of a
    // 32-bit lane; psrad 16 sign-extends it.
    asm volatile("movaps %[scale], %%xmm7\n\t"
                 "cmp $2, %[frames]\n\t"
                 "jb 2f\n"
                 "1:\n\t"
                 "sub $2, %[frames]\n\t"
                 "movq (%[in],%[frames],4), %%mm0\n\t"
                 "movq %%mm0, %%mm1\n\t"
                 "punpckhwd %%mm1, %%mm1\n\t"
                 "punpcklwd %%mm0, %%mm0\n\t"
                 "psrad $16, %%mm1\n\t"
                 "psrad $16, %%mm0\n\t"
                 "cvtpi2ps %%mm1, %%xmm1\n\t"
                 "cvtpi2ps %%mm0, %%xmm0\n\t"
                 "movlhps %%xmm1, %%xmm0\n\t"
                 "mulps %%xmm7, %%xmm0\n\t"
                 "movups %%xmm0, (%[out],%[frames],8)\n\t"
                 "cmp $2, %[frames]\n\t"
                 "jae 1b\n"
                 "2:\n\t"
                 "test %[frames], %[frames]\n\t"
                 "jz 3f\n\t"
                 "movd (%[in]), %%mm0\n\t"
                 "punpcklwd %%mm0, %%mm0\n\t"
                 "psrad $16, %%mm0\n\t"
                 "cvtpi2ps %%mm0, %%xmm0\n\t"
                 "mulps %%xmm7, %%xmm0\n\t"
                 "movlps %%xmm0, (%[out])\n"
                 "3:\n\t"
                 "emms"
                 : [frames] "+r"(frames)
                 : [in] "r"(input), [out] "r"(output), [scale] "m"(kS16Scales)
                 : "xmm0", "xmm1", "xmm7", "mm0", "mm1", "cc", "memory");
}
