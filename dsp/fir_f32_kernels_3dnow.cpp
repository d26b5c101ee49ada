// 3DNow! kernels: all groups for one channel, F32ToF32 for two channels.
#include "dsp/fir_f32_3dnow_arith.h"

namespace {

// Store takes float output only, so groups with integer output cannot be instantiated with this
// policy.
struct Amd3DNowStereoArith : Amd3DNowSampleIo<2> {
    using Sum = std::array<float, 2>;

    static Sum Dot(const float* coef, const float* history, uint32_t n) {
        return Amd3DNowStereoDot(coef, history, n);
    }

    static void Store(float* out, const Sum& sum) { CopyFloats<2>(sum.data(), out); }
};

} // namespace

constinit const FirKernelTable FirF32Kernels3DNow =
    MakeFirKernelTable<FirKernelEntries<Amd3DNowArith>>();
// The mask is bit 4 alone, so entries 12 to 14 are set and the others stay null for Overlay to
// skip.
constinit const FirKernelTable FirF32x2Kernels3DNow =
    MakeFirKernelTable<FirKernelEntries<Amd3DNowStereoArith>, GroupBit(SampleGroup::F32ToF32)>();
