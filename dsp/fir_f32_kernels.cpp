/*
 * Picks a kernel variant from the processor's features and installs its table in the process-wide
 * one. Each variant table starts from a complete fallback table and is overlaid with the variant's
 * own kernels, so groups it lacks still have an entry. Filters copy entries out of the global
 * table, so those already built keep their kernels until they load them again.
 */
#include "dsp/fir_f32_kernels.h"

namespace {

// base with every non-null entry of top in its place.
FirKernelTable Overlay(FirKernelTable base, const FirKernelTable& top) {
    for (uint32_t i = 0; i < kFirKernelCount; ++i) {
        if (top[i] != nullptr) {
            base[i] = top[i];
        }
    }
    return base;
}

} // namespace

// The first match wins, so the order is the preference: a processor with both 3DNow! and SSE gets
// 3DNow! here, but SSE for two channels.
FirKernelVariant ChooseFirF32Variant(CpuFeatures features) {
    if (features & CPU_3DNOWEXT) {
        return FirKernelVariant::Amd3DNowExt;
    }
    if (features & CPU_3DNOW) {
        return FirKernelVariant::Amd3DNow;
    }
    if (features & CPU_SSE3) {
        return FirKernelVariant::Sse3;
    }
    if (features & CPU_SSE) {
        return FirKernelVariant::Sse;
    }
    return FirKernelVariant::X87;
}

// Two channels have no SSE3 variant, and SSE wins over 3DNow!.
FirKernelVariant ChooseFirF32x2Variant(CpuFeatures features) {
    if (features & CPU_SSE) {
        return FirKernelVariant::Sse;
    }
    if (features & CPU_3DNOW) {
        return FirKernelVariant::Amd3DNow;
    }
    return FirKernelVariant::X87;
}

// The tables are built on the first call and live until the program ends, so a filter may keep a
// pointer to the result.
const FirKernelTable& FirF32VariantTable(FirKernelVariant variant) {
    static const FirKernelTable sse = Overlay(FirF32KernelsX87, FirF32KernelsSse);
    static const FirKernelTable sse3 = Overlay(FirF32KernelsX87, FirF32KernelsSse3);
    static const FirKernelTable amd3DNow = Overlay(FirF32KernelsX87, FirF32Kernels3DNow);
    // Built on the finished 3DNow! table, so it must be declared after it.
    static const FirKernelTable amd3DNowExt = Overlay(amd3DNow, FirF32Kernels3DNowExt);
    switch (variant) {
    case FirKernelVariant::Sse:
        return sse;
    case FirKernelVariant::Sse3:
        return sse3;
    case FirKernelVariant::Amd3DNow:
        return amd3DNow;
    case FirKernelVariant::Amd3DNowExt:
        return amd3DNowExt;
    case FirKernelVariant::X87:
        break;
    }
    return FirF32KernelsX87;
}

// Variants without two-channel kernels of their own give the x87 table.
const FirKernelTable& FirF32x2VariantTable(FirKernelVariant variant) {
    static const FirKernelTable sse = Overlay(FirF32x2KernelsX87, FirF32x2KernelsSse);
    static const FirKernelTable amd3DNow = Overlay(FirF32x2KernelsX87, FirF32x2Kernels3DNow);
    switch (variant) {
    case FirKernelVariant::Sse:
        return sse;
    case FirKernelVariant::Amd3DNow:
        return amd3DNow;
    // Sse3 and Amd3DNowExt land here too; ChooseFirF32x2Variant returns neither.
    default:
        return FirF32x2KernelsX87;
    }
}

void SelectFirF32Kernels(CpuFeatures features) {
    FirF32KernelTable = FirF32VariantTable(ChooseFirF32Variant(features));
}

void SelectFirF32x2Kernels(CpuFeatures features) {
    FirF32x2KernelTable = FirF32x2VariantTable(ChooseFirF32x2Variant(features));
}
