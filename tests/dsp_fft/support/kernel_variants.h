// The kernel tables of every variant selection this processor can run, made by the selectors
// themselves; the selection of the machine is restored when the object goes away.
#pragma once

#include "dsp/cpu_features.h"
#include "dsp/fft_f32.h"
#include "dsp/fft_f64.h"

#include <string>
#include <type_traits>
#include <vector>

template <typename Real>
struct KernelVariant {
    std::string Name;
    CpuFeatures Features;
    FftKernelTable<Real> Kernels;
};

template <typename Real>
void SelectFftKernels(CpuFeatures features) {
    if constexpr (std::is_same_v<Real, float>) {
        SelectFftF32Kernels(features);
    } else {
        SelectFftF64Kernels(features);
    }
}

template <typename Real>
FftKernelTable<Real>& SelectedFftKernels() {
    if constexpr (std::is_same_v<Real, float>) {
        return FftF32Kernels;
    } else {
        return FftF64Kernels;
    }
}

// portable, sse, sse3 in single precision; portable, sse2, sse2 + sse3 in double.
template <typename Real>
std::vector<KernelVariant<Real>> KernelVariants() {
    const std::vector<std::pair<std::string, CpuFeatures>> sets =
        std::is_same_v<Real, float>
            ? std::vector<std::pair<std::string, CpuFeatures>>{{"portable", 0},
                                                               {"sse", CPU_SSE},
                                                               {"sse3", CPU_SSE | CPU_SSE3}}
            : std::vector<std::pair<std::string, CpuFeatures>>{
                  {"portable", 0}, {"sse2", CPU_SSE2}, {"sse3", CPU_SSE2 | CPU_SSE3}};
    std::vector<KernelVariant<Real>> variants;
    for (const auto& [name, features] : sets) {
        if ((GetCpuFeatures() & features) == features) {
            SelectFftKernels<Real>(features);
            variants.push_back({name, features, SelectedFftKernels<Real>()});
        }
    }
    SelectFftKernels<Real>(GetCpuFeatures());
    return variants;
}

// Selects one variant for the spectrum objects for as long as it lives.
template <typename Real>
class SelectedVariant {
public:
    explicit SelectedVariant(CpuFeatures features) { SelectFftKernels<Real>(features); }
    ~SelectedVariant() { SelectFftKernels<Real>(GetCpuFeatures()); }
    SelectedVariant(const SelectedVariant&) = delete;
    SelectedVariant& operator=(const SelectedVariant&) = delete;
};
