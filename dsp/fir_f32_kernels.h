// Kernels of the float FIR filters (TFIR_F32, TFIR_F32_2CH): the per-sample work of filtering,
// decimating and polyphase resampling, in one variant per instruction set, and the two
// process-wide tables through which the filter objects reach them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "dsp/cpu_features.h"

// Input and output sample types of a kernel; also the order of a filter object's Kernels.
enum class SampleGroup : uint32_t {
    S16ToS16 = 0,
    S16ToF32 = 1,
    S32ToS32 = 2,
    S32ToF32 = 3,
    F32ToF32 = 4,
    F32ToS16 = 5,
    F32ToS32 = 6,
};
inline constexpr uint32_t kSampleGroupCount = 7;

// The input and output sample types of each group.
template <class I, class O>
struct SampleTypePair {
    using In = I;
    using Out = O;
};
template <SampleGroup G>
struct SampleTypes;
template <>
struct SampleTypes<SampleGroup::S16ToS16> : SampleTypePair<int16_t, int16_t> {};
template <>
struct SampleTypes<SampleGroup::S16ToF32> : SampleTypePair<int16_t, float> {};
template <>
struct SampleTypes<SampleGroup::S32ToS32> : SampleTypePair<int32_t, int32_t> {};
template <>
struct SampleTypes<SampleGroup::S32ToF32> : SampleTypePair<int32_t, float> {};
template <>
struct SampleTypes<SampleGroup::F32ToF32> : SampleTypePair<float, float> {};
template <>
struct SampleTypes<SampleGroup::F32ToS16> : SampleTypePair<float, int16_t> {};
template <>
struct SampleTypes<SampleGroup::F32ToS32> : SampleTypePair<float, int32_t> {};

// The group of an input and output type pair; kSampleGroupCount for any other pair.
template <class In, class Out, size_t... G>
constexpr uint32_t FindSampleGroup(std::index_sequence<G...>) {
    uint32_t found = kSampleGroupCount;
    ((std::is_same_v<typename SampleTypes<SampleGroup(G)>::In, In> &&
              std::is_same_v<typename SampleTypes<SampleGroup(G)>::Out, Out>
          ? found = G
          : 0),
     ...);
    return found;
}
template <class In, class Out>
inline constexpr uint32_t
    kSampleGroupOf = FindSampleGroup<In, Out>(std::make_index_sequence<kSampleGroupCount>{});

enum class KernelMode : uint32_t {
    Plain = 0,
    Polyphase = 1,
    Decimating = 2,
};
inline constexpr uint32_t kKernelModeCount = 3;

// The mode of the reduced factors L and M.
constexpr KernelMode KernelModeFor(uint32_t interpolation, uint32_t decimation) {
    return interpolation > 1 ? KernelMode::Polyphase
           : decimation > 1  ? KernelMode::Decimating
                             : KernelMode::Plain;
}

// What a kernel reads and writes of its filter object. History and coefficients are of one
// Sample type (float for these kernels, int16 for the 16-bit filters); an element is one
// sample (one channel) or a frame of two (two channels). Counts and positions are in elements,
// the polyphase offsets and steps in samples from CoefBuffer.
template <class Sample>
struct FirKernelStateOf {
    Sample* HistoryBuffer = nullptr; // 16-byte aligned
    const Sample* CoefBuffer = nullptr;
    uint32_t HistoryPos = 0; // circular write index, counts down
    uint32_t TapCount = 0;   // N (Plain, Decimating): history length, a multiple of 4
    uint32_t Decimation = 1; // M
    uint32_t DecimCountdown = 0;
    uint32_t PhaseTaps = 0;      // P: history entries used circularly in Polyphase
    uint32_t PhaseScanStart = 0; // roundup4(P) - 4: the dot product covers roundup4(P) entries
    size_t PhaseStep = 0;        // M branches
    size_t PhaseBankSize = 0;    // L branches
    size_t PhaseLast = 0;        // offset of branch L - 1
    size_t PhaseCurrent = 0;     // offset of the branch of the next output
};
using FirKernelState = FirKernelStateOf<float>;

// kernel(state, output, input, count) -> number of outputs written. count is in samples (one
// channel) or frames (two channels); a count of 0 or below processes nothing, and Plain kernels
// then return the count unchanged, the others 0.
using FirKernel = int32_t (*)(FirKernelState* state, void* output, const void* input,
                              int32_t count);

inline constexpr uint32_t kFirKernelCount = kSampleGroupCount * kKernelModeCount;
using FirKernelTable = std::array<FirKernel, kFirKernelCount>;

constexpr uint32_t FirKernelIndex(SampleGroup group, KernelMode mode) {
    return static_cast<uint32_t>(group) * kKernelModeCount + static_cast<uint32_t>(mode);
}

// The tables the filter objects copy their kernels from. They hold the x87 kernels from
// compile time on, so an object built before DspLibraryInit still works.
extern FirKernelTable FirF32KernelTable;
extern FirKernelTable FirF32x2KernelTable;

void SelectFirF32Kernels(CpuFeatures features);
void SelectFirF32x2Kernels(CpuFeatures features);

enum class FirKernelVariant : uint32_t {
    X87,
    Sse,
    Sse3,
    Amd3DNow,
    Amd3DNowExt,
};

// The variant each selector picks for a feature set.
FirKernelVariant ChooseFirF32Variant(CpuFeatures features);
FirKernelVariant ChooseFirF32x2Variant(CpuFeatures features);

// The complete table a selector installs for a variant: the variant's own kernels, and the
// x87 kernels (for extended 3DNow!, the 3DNow! ones) for the groups it does not provide.
// Filter objects built with one of these run that variant whatever the processor prefers.
const FirKernelTable& FirF32VariantTable(FirKernelVariant variant);
const FirKernelTable& FirF32x2VariantTable(FirKernelVariant variant);

// Each variant's own kernels; entries of the groups a variant lacks are null.
extern const FirKernelTable FirF32KernelsX87;
extern const FirKernelTable FirF32KernelsSse;
extern const FirKernelTable FirF32KernelsSse3;
extern const FirKernelTable FirF32Kernels3DNow;
extern const FirKernelTable FirF32Kernels3DNowExt;
extern const FirKernelTable FirF32x2KernelsX87;
extern const FirKernelTable FirF32x2KernelsSse;
extern const FirKernelTable FirF32x2Kernels3DNow;
