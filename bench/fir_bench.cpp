// Throughput of the float FIR kernels of every variant this processor runs, one and two
// channels, F32ToF32 and S16ToF32, in the three modes. Counters: MAC/s (multiply-accumulates
// per second, per channel) and items_per_second (inputs per second).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/fir_buffers.h"
#include "dsp/fir_f32_kernels.h"

namespace {

constexpr size_t kBlock = 4096;

struct Mode {
    const char* Name;
    uint32_t L, M;
};
constexpr Mode kModes[] = {{"Plain", 1, 1}, {"Decimating4", 1, 4}, {"Polyphase3to2", 3, 2}};

struct Variant {
    const char* Name;
    FirKernelVariant Id;
    CpuFeatures Needs;
    bool OwnStereo; // has two-channel F32ToF32 kernels of its own
};
constexpr Variant kVariants[] = {
    {"X87", FirKernelVariant::X87, 0, true},
    {"Sse", FirKernelVariant::Sse, CPU_SSE, true},
    {"Sse3", FirKernelVariant::Sse3, CPU_SSE3, false},
    {"Amd3DNow", FirKernelVariant::Amd3DNow, CPU_3DNOW, true},
    {"Amd3DNowExt", FirKernelVariant::Amd3DNowExt, CPU_3DNOW | CPU_3DNOWEXT, false},
};

template <class In>
std::vector<In> Signal(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<In> x(n);
    for (In& v : x) {
        v = static_cast<In>(d(rng) * (sizeof(In) == 2 ? 30000.0f : 1.0f));
    }
    return x;
}

template <uint32_t C, class In>
void RunKernel(benchmark::State& state, const FirKernelTable& table, SampleGroup group, Mode mode,
               uint32_t taps) {
    FirF32Buffers<C> buffers;
    if (!buffers.Allocate(taps, mode.L, mode.M)) {
        state.SkipWithError("no storage");
        return;
    }
    std::vector<double> h(taps);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> d(-0.01, 0.01);
    for (double& t : h) {
        t = d(rng);
    }
    buffers.LoadCoefficients(h.data(), true);
    const KernelMode km = mode.L >= 2   ? KernelMode::Polyphase
                          : mode.M >= 2 ? KernelMode::Decimating
                                        : KernelMode::Plain;
    const FirKernel kernel = table[FirKernelIndex(group, km)];
    const std::vector<In> in = Signal<In>(kBlock * C);
    std::vector<float> out((kBlock * mode.L / mode.M + 1) * C);
    const uint32_t terms = mode.L >= 2 ? buffers.HistoryLength() : taps;
    int64_t outputs = 0;
    for (auto _ : state) {
        outputs += kernel(&buffers.State, out.data(), in.data(), int32_t(kBlock));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kBlock));
    state.counters["MAC/s"] =
        benchmark::Counter(double(outputs) * terms * C, benchmark::Counter::kIsRate);
}

template <uint32_t C, class In>
void Add(const Variant& v, SampleGroup group, const char* groupName, Mode mode, uint32_t taps) {
    const FirKernelTable& table = C == 1 ? FirF32VariantTable(v.Id) : FirF32x2VariantTable(v.Id);
    const std::string name = std::string("FIR/") + v.Name + "/" + std::to_string(C) + "ch/" +
                             groupName + "/" + mode.Name + "/" + std::to_string(taps);
    benchmark::RegisterBenchmark(name.c_str(), [&table, group, mode, taps](benchmark::State& s) {
        RunKernel<C, In>(s, table, group, mode, taps);
    });
}

void Register() {
    const CpuFeatures features = GetCpuFeatures();
    for (const Variant& v : kVariants) {
        if ((features & v.Needs) != v.Needs) {
            continue;
        }
        for (const Mode& mode : kModes) {
            for (uint32_t taps : {32u, 128u, 512u, 2048u}) {
                Add<1, float>(v, SampleGroup::F32ToF32, "F32ToF32", mode, taps);
                Add<1, int16_t>(v, SampleGroup::S16ToF32, "S16ToF32", mode, taps);
                if (v.OwnStereo) {
                    Add<2, float>(v, SampleGroup::F32ToF32, "F32ToF32", mode, taps);
                }
                if (v.Id == FirKernelVariant::X87) {
                    // Two-channel S16ToF32 is x87 in every variant.
                    Add<2, int16_t>(v, SampleGroup::S16ToF32, "S16ToF32", mode, taps);
                }
            }
        }
    }
}

const bool kRegistered = (Register(), true);

} // namespace
