// The portable integer kernels, the kernel tables and their selection.
#include "dsp/fir_s16_kernels.h"

#include "dsp/fir_s16_kernels_loops.h"

namespace {

// Products of two int16 fit int32; the sum wraps in uint32_t, as a 32-bit register would.
inline uint32_t Product(int16_t coefficient, int16_t sample) {
    // The largest product, -32768 * -32768 = 2^30, still fits; two of them add up to 2^31, which
    // wraps to a negative sum.
    return static_cast<uint32_t>(int32_t{coefficient} * sample);
}

struct IntegerMono {
    using Item = int16_t;
    static constexpr uint32_t Channels = 1;

    static void Push(int16_t* history, uint32_t index, Item sample) { history[index] = sample; }

    static Item Dot(const int16_t* coef, const int16_t* history, uint32_t n) {
        uint32_t sum = 0;
        // Wrapping addition does not depend on order, so counting up gives the same sum as the MMX
        // kernels counting down.
        for (uint32_t k = 0; k < n; ++k) {
            sum += Product(coef[k], history[k]);
        }
        // A coefficient of 16384 and a sample of 1000 give 16384000, which shifts to 500. Negative
        // sums round toward minus infinity, so -1 stays -1.
        return ShiftAndSaturate(sum);
    }

    static void Leave() {}
};

// History and coefficients as interleaved pairs, channel 0 first.
struct IntegerStereo {
    using Item = uint32_t;
    static constexpr uint32_t Channels = 2;

    static void Push(int16_t* history, uint32_t index, Item frame) {
        // The index is widened before doubling so that the multiplication cannot wrap in 32 bits.
        history[2 * size_t{index}] = FrameChannel0(frame);
        history[2 * size_t{index} + 1] = FrameChannel1(frame);
    }

    static Item Dot(const int16_t* coef, const int16_t* history, uint32_t n) {
        uint32_t sum0 = 0;
        uint32_t sum1 = 0;
        // k counts int16 values, two per frame, so n frames end at 2 * n.
        for (size_t k = 0; k < 2 * size_t{n}; k += 2) {
            sum0 += Product(coef[k], history[k]);
            sum1 += Product(coef[k + 1], history[k + 1]);
        }
        // Each channel is saturated before packing, so an overflow in one cannot spill into the
        // other half.
        return MakeFrame(ShiftAndSaturate(sum0), ShiftAndSaturate(sum1));
    }

    static void Leave() {}
};

} // namespace

constinit const FirS16KernelSet FirS16KernelsInteger = MakeFirS16KernelSet<IntegerMono>();
constinit const FirS16KernelSet FirS16x2KernelsInteger = MakeFirS16KernelSet<IntegerStereo>();

// Built anew instead of copied from FirS16KernelsInteger: that object is const but not constexpr,
// so a constant initialiser cannot read it.
constinit FirS16KernelSet FirS16KernelTable = MakeFirS16KernelSet<IntegerMono>();
constinit FirS16KernelSet FirS16x2KernelTable = MakeFirS16KernelSet<IntegerStereo>();

FirS16KernelVariant ChooseFirS16Variant(CpuFeatures features) {
    return features & CPU_MMX ? FirS16KernelVariant::Mmx : FirS16KernelVariant::Integer;
}

// The word shuffle (pshufw) is an MMX-register instruction of SSE and of extended MMX: it needs
// MMX itself as well.
FirS16KernelVariant ChooseFirS16x2Variant(CpuFeatures features) {
    if (!(features & CPU_MMX)) {
        return FirS16KernelVariant::Integer;
    }
    // Either bit is enough once MMX is present; CPU_SSE without CPU_MMX has already returned
    // Integer above.
    if (features & (CPU_SSE | CPU_MMXEXT)) {
        return FirS16KernelVariant::MmxShuffle;
    }
    return FirS16KernelVariant::Mmx;
}

const FirS16KernelSet& FirS16VariantTable(FirS16KernelVariant variant) {
    return variant == FirS16KernelVariant::Integer ? FirS16KernelsInteger : FirS16KernelsMmx;
}

const FirS16KernelSet& FirS16x2VariantTable(FirS16KernelVariant variant) {
    switch (variant) {
    case FirS16KernelVariant::Mmx:
        return FirS16x2KernelsMmx;
    case FirS16KernelVariant::MmxShuffle:
        return FirS16x2KernelsMmxShuffle;
    case FirS16KernelVariant::Integer:
        break;
    }
    return FirS16x2KernelsInteger;
}

void SelectFirS16Kernels(CpuFeatures features) {
    // Copies the whole set with no lock, so callers must keep this apart from filters being built
    // on other threads.
    FirS16KernelTable = FirS16VariantTable(ChooseFirS16Variant(features));
}

void SelectFirS16x2Kernels(CpuFeatures features) {
    // The integer and MMX kernels lay out the stereo history differently, so the modes of one
    // table must all come from the same variant; replacing the set as a whole keeps that.
    FirS16x2KernelTable = FirS16x2VariantTable(ChooseFirS16x2Variant(features));
}
