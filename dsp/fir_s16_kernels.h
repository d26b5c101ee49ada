// Kernels of the 16-bit FIR filters (TFIR_S16, TFIR_S16_2CH): int16 x int16 dot products of
// Q15 coefficients with the history, summed in 32-bit two's complement (wrapping as the
// hardware does), shifted right by 15 and saturated to int16. One kernel per mode in each
// instruction-set variant, and the two process-wide tables the filter objects take theirs from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/cpu_features.h"
#include "dsp/fir_f32_kernels.h"

// What a kernel reads and writes of its filter object: int16 history and coefficients, an
// element being one int16 (one channel) or a frame of two (two channels).
using FirS16KernelState = FirKernelStateOf<int16_t>;

// kernel(state, output, input, count) -> number of outputs written. Items are int16 samples
// (one channel) or 32-bit frames of two int16, channel 0 in the low half (two channels). A
// count of 0 or below processes nothing.
using FirS16Kernel = int32_t (*)(FirS16KernelState* state, void* output, const void* input,
                                 int32_t count);

// Indexed by KernelMode.
using FirS16KernelSet = std::array<FirS16Kernel, kKernelModeCount>;

// The tables the filter objects copy their kernel from. They hold the integer kernels from
// compile time on, so an object built before DspLibraryInit still works.
extern FirS16KernelSet FirS16KernelTable;
extern FirS16KernelSet FirS16x2KernelTable;

void SelectFirS16Kernels(CpuFeatures features);
void SelectFirS16x2Kernels(CpuFeatures features);

enum class FirS16KernelVariant : uint32_t {
    Integer,    // portable
    Mmx,        // MMX multiply-adds
    MmxShuffle, // two channels: MMX with a word shuffle (SSE or extended MMX) of the coefficients
};

// The variant each selector picks for a feature set.
FirS16KernelVariant ChooseFirS16Variant(CpuFeatures features);
FirS16KernelVariant ChooseFirS16x2Variant(CpuFeatures features);

// The kernels of a variant; the one-channel filter has no shuffle variant and gets the MMX
// kernels for it. Filter objects built with one of these run that variant whatever the
// processor prefers.
const FirS16KernelSet& FirS16VariantTable(FirS16KernelVariant variant);
const FirS16KernelSet& FirS16x2VariantTable(FirS16KernelVariant variant);

extern const FirS16KernelSet FirS16KernelsInteger;
extern const FirS16KernelSet FirS16KernelsMmx;
extern const FirS16KernelSet FirS16x2KernelsInteger;
extern const FirS16KernelSet FirS16x2KernelsMmx;
extern const FirS16KernelSet FirS16x2KernelsMmxShuffle;
