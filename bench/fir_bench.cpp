// Throughput of the FIR kernels of every variant this processor runs, in the three modes: the
// float kernels for one and two channels, F32ToF32 and S16ToF32, and the 16-bit filters' kernels.
// Counters: MAC/s (multiply-accumulates per second, over all channels) and items_per_second
// (inputs per second).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/fir_buffers.h"
#include "dsp/fir_f32_kernels.h"
#include "dsp/fir_s16_kernels.h"

namespace {

// Input items per kernel call. It is divisible by 2 and 4, so the divisions by M in the modes
// below leave no remainder.
constexpr size_t kBlock = 4096;

struct Mode {
    const char* Name;
    uint32_t L, M;
};
// A block yields L / M outputs per input: 4096 inputs correspond to 4096 outputs for Plain, 1024
// for Decimating4 and 6144 for Polyphase3to2.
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

// The seed is fixed, so every variant filters the same data. Two-byte samples are scaled to within
// 30000 either way, which stays inside the int16_t range when cast; float samples keep their range
// of -1 to 1.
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

KernelMode ModeOf(Mode mode) {
    return KernelModeFor(mode.L, mode.M);
}

// Runs kernel over blocks of kBlock items, each valuesPerItem values of In in and of Out out, on
// buffers of Sample with C channels.
template <class Sample, uint32_t C, class In, class Out, class Kernel, class Convert>
void RunKernel(benchmark::State& state, Kernel kernel, Mode mode, uint32_t taps, Convert convert,
               size_t valuesPerItem) {
    // The kernel works through a pointer to the State inside this object, so the buffers must stay
    // alive and in place for the whole loop.
    FirBuffers<Sample, C> buffers;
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
    // The converter turns the double taps into the sample type of the buffers, so one random tap
    // set serves both the float and the 16-bit filters.
    buffers.LoadCoefficients(h.data(), true, convert);
    const std::vector<In> in = Signal<In>(kBlock * valuesPerItem);
    // The division is done in integers and one spare item is added before scaling by the values
    // per item: 3/2 with two channels gives (6144 + 1) * 2 = 12290 values.
    std::vector<Out> out((kBlock * mode.L / mode.M + 1) * valuesPerItem);
    // A polyphase filter applies only one phase's coefficients to each output, so for L of 2 or
    // more the work per output is taken from the history length instead of the full tap count.
    const uint32_t terms = mode.L >= 2 ? buffers.HistoryLength() : taps;
    int64_t outputs = 0;
    for (auto _ : state) {
        // The same State is passed for each block, so the filter runs on as one continuous stream.
        // The returned output counts are summed, because the MAC figure depends on outputs and not
        // on inputs.
        outputs += kernel(&buffers.State, out.data(), in.data(), int32_t(kBlock));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kBlock));
    // Outputs are counted per channel, hence the factor C. With 1024 outputs from a block, 32 taps
    // and two channels, the block counts as 1024 * 32 * 2 = 65536 operations.
    state.counters["MAC/s"] =
        benchmark::Counter(double(outputs) * terms * C, benchmark::Counter::kIsRate);
}

// The unnamed flag is there only to match the converter signature that LoadCoefficients is given;
// the conversion does not depend on it.
float ToFloat(double tap, bool) {
    return static_cast<float>(tap);
}
// The cast drops the fraction towards zero: a tap of 0.01 becomes 327.67 and is stored as 327.
// Taps between -1 and 1 fit without overflow.
int16_t ToQ15(double tap, bool) {
    return static_cast<int16_t>(tap * 32767.0);
}

// The kernel is looked up while registering, so the table access is not part of the timing. C also
// serves as the values per item, since an item is one sample from each channel. A resulting name
// is "FIR/Sse/2ch/F32ToF32/Decimating4/128".
template <uint32_t C, class In>
void Add(const Variant& v, SampleGroup group, const char* groupName, Mode mode, uint32_t taps) {
    const FirKernelTable& table = C == 1 ? FirF32VariantTable(v.Id) : FirF32x2VariantTable(v.Id);
    const std::string name = std::string("FIR/") + v.Name + "/" + std::to_string(C) + "ch/" +
                             groupName + "/" + mode.Name + "/" + std::to_string(taps);
    const FirKernel kernel = table[FirKernelIndex(group, ModeOf(mode))];
    benchmark::RegisterBenchmark(name.c_str(), [kernel, mode, taps](benchmark::State& s) {
        RunKernel<float, C, In, float>(s, kernel, mode, taps, ToFloat, C);
    });
}

struct S16Variant {
    const char* Name;
    FirS16KernelVariant Id;
    CpuFeatures Needs;
    bool Mono; // the one-channel filter has kernels of this variant
};
constexpr S16Variant kS16Variants[] = {
    {"Integer", FirS16KernelVariant::Integer, 0, true},
    {"Mmx", FirS16KernelVariant::Mmx, CPU_MMX, true},
    {"MmxShuffle", FirS16KernelVariant::MmxShuffle, CPU_MMX | CPU_SSE, false},
};

// The channel count is a run-time value here but a template argument of RunKernel, so the lambda
// branches to one of two instantiations. Unlike the float tables, these sets are indexed by the
// mode alone.
void AddS16(const S16Variant& v, uint32_t channels, Mode mode, uint32_t taps) {
    const FirS16KernelSet& set =
        channels == 1 ? FirS16VariantTable(v.Id) : FirS16x2VariantTable(v.Id);
    const FirS16Kernel kernel = set[uint32_t(ModeOf(mode))];
    const std::string name = std::string("FIRS16/") + v.Name + "/" + std::to_string(channels) +
                             "ch/" + mode.Name + "/" + std::to_string(taps);
    benchmark::RegisterBenchmark(name.c_str(), [kernel, channels, mode, taps](benchmark::State& s) {
        if (channels == 1) {
            RunKernel<int16_t, 1, int16_t, int16_t>(s, kernel, mode, taps, ToQ15, 1);
        } else {
            RunKernel<int16_t, 2, int16_t, int16_t>(s, kernel, mode, taps, ToQ15, 2);
        }
    });
}

// Each variant is crossed with three modes and four tap counts, twelve combinations. X87 therefore
// adds 48 float benchmarks, Sse 36 and Sse3 24, as far as the processor has the features.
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
                // Variants without two-channel kernels of their own are left out here, which keeps
                // another variant's kernel from being timed again under their name.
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
    for (const S16Variant& v : kS16Variants) {
        if ((features & v.Needs) != v.Needs) {
            continue;
        }
        for (const Mode& mode : kModes) {
            for (uint32_t taps : {32u, 128u, 512u, 2048u}) {
                // MmxShuffle has no one-channel kernels, so it contributes only its twelve
                // two-channel benchmarks.
                if (v.Mono) {
                    AddS16(v, 1, mode, taps);
                }
                AddS16(v, 2, mode, taps);
            }
        }
    }
}

// The comma expression exists to run Register during static initialisation; the stored value is
// merely true.
const bool kRegistered = (Register(), true);

} // namespace
