// Extended 3DNow! kernels: the one-channel groups with int16 input or output, which convert
// with the extension's 16-bit instructions (pi2fw, pf2iw saturating toward zero); the rest is
// 3DNow!, so the results equal the 3DNow! kernels'.
#include "dsp/fir_f32_3dnow_arith.h"

namespace {

struct Amd3DNowExtArith : Amd3DNowArith {
    using Amd3DNowArith::Load;
    using Amd3DNowArith::Store;

    static void Load(const int16_t* in, float* element) {
        uint32_t result;
        asm volatile("movd %[value], %%mm0\n\t"
                     "pi2fw %%mm0, %%mm0\n\t"
                     "movd %%mm0, %[result]"
                     : [result] "=r"(result)
                     : [value] "r"(int32_t{*in})
                     : "mm0");
        *element = std::bit_cast<float>(result);
    }

    static void Store(int16_t* out, Sum sum) {
        int32_t result;
        asm volatile("movd %[value], %%mm0\n\t"
                     "pf2iw %%mm0, %%mm0\n\t"
                     "movd %%mm0, %[result]"
                     : [result] "=r"(result)
                     : [value] "r"(std::bit_cast<uint32_t>(sum))
                     : "mm0");
        *out = static_cast<int16_t>(result);
    }
};

} // namespace

constinit const FirKernelTable FirF32Kernels3DNowExt =
    MakeFirKernelTable<FirKernelEntries<Amd3DNowExtArith>, GroupBit(SampleGroup::S16ToS16) |
                                                               GroupBit(SampleGroup::S16ToF32) |
                                                               GroupBit(SampleGroup::F32ToS16)>();
