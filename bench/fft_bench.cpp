// Time per transform of the spectrum classes for every kernel variant this processor runs:
// complex and real input (float samples, power output), single and double working precision,
// N = 128 .. 65536. The whole transform is timed: windowing-in, the transform and the output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/dsp_init.h"
#include "dsp/fft_f32.h"
#include "dsp/fft_f64.h"

namespace {

struct Variant {
    const char* Name;
    CpuFeatures Features;
};
// The x87 rows carry an empty feature mask, which is a subset of every processor's features, so
// they are registered everywhere.
constexpr Variant kF32Variants[] = {{"x87", 0}, {"sse", CPU_SSE}, {"sse3", CPU_SSE | CPU_SSE3}};
constexpr Variant kF64Variants[] = {
    {"x87", 0}, {"sse2", CPU_SSE2}, {"sse2+sse3", CPU_SSE2 | CPU_SSE3}};

template <typename Real>
void Select(CpuFeatures features) {
    if constexpr (std::is_same_v<Real, float>) {
        SelectFftF32Kernels(features);
    } else {
        SelectFftF64Kernels(features);
    }
}

template <typename Real>
void Transform(benchmark::State& state, CpuFeatures features, bool complexInput) {
    // The kernels are chosen before the transform object is created and sized, so its whole life
    // up to the end of the timed loop is spent with the variant under test.
    Select<Real>(features);
    const auto n = static_cast<uint32_t>(state.range(0));
    TFFT<Real> fft;
    if (!fft.SetSize(n)) {
        state.SkipWithError("no storage");
        return;
    }
    // Room for n complex samples as pairs of floats, and one power value for each of n outputs: n
    // = 128 gives 256 input floats and 128 output floats. The real case is handed the same arrays.
    std::vector<float> in(2 * n), out(n);
    for (uint32_t i = 0; i < 2 * n; ++i) {
        in[i] = static_cast<float>(std::sin(0.1 * i) + 0.01 * std::cos(3.7 * i));
    }
    for (auto _ : state) {
        if (complexInput) {
            fft.TransformComplexPower(out.data(), in.data());
        } else {
            fft.TransformRealPower(out.data(), in.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are counted as n per transform for complex and real input alike, so the two rates
    // compare transforms of the same N, not equal numbers of input floats.
    state.SetItemsProcessed(state.iterations() * n);
    Select<Real>(GetCpuFeatures());
}

template <typename Real, size_t Count>
void Register(const char* precision, const Variant (&variants)[Count]) {
    for (const Variant& v : variants) {
        // Every required bit must be present, not just one: with CPU_SSE but no CPU_SSE3, the
        // "sse3" row masks down to CPU_SSE, differs from its requirement and is skipped.
        if ((GetCpuFeatures() & v.Features) != v.Features) {
            continue;
        }
        for (bool complexInput : {true, false}) {
            const std::string name =
                std::string(precision) + (complexInput ? "/complex/" : "/real/") + v.Name;
            // The lambda runs long after these loops have ended, so it keeps its own copies of the
            // variant and the flag. Doubling from 128 to 65536 gives ten sizes per name.
            benchmark::RegisterBenchmark(name.c_str(),
                                         [v, complexInput](benchmark::State& state) {
                                             Transform<Real>(state, v.Features, complexInput);
                                         })
                ->RangeMultiplier(2)
                ->Range(128, 65536);
        }
    }
}

const bool kRegistered = [] {
    DspLibraryInit();
    Register<float>("TFFT_F32", kF32Variants);
    Register<double>("TFFT_F64", kF64Variants);
    return true;
}();

} // namespace
