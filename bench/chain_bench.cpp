// The whole receive chain on one core, fed from memory: DDC1 block conversion, DDC2 (at the
// DDC1 rate for types 0 to 5, by software resampling above, as in playback), the IF chain, the
// demodulator (AM and USB) and the audio stage to 48 kHz. Counter xRealTime: seconds of DDC1
// signal processed per second of run time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/dsp_init.h"
#include "engine/demod/demod_kernels.h"
#include "engine/demod/demodulator.h"
#include "engine/device/chain_kernels.h"
#include "engine/device/ddc1_conversion.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/device.h"
#include "engine/transport/demo_signal.h"

namespace {

constexpr uint32_t kDDC2Block = 1024;
constexpr uint32_t kAudioBlock = 1024;
constexpr uint32_t kInputBlocks = 4; // distinct DDC1 blocks, cycled
constexpr uint32_t kDDC2Rate = 80000;
constexpr uint32_t kCachedDDC1Block = 32768; // 256 KB of float samples

// DDC1 blocks that give at most about two DDC2 blocks, so that the four DDC2 blocks never run
// out between pumps, and that stay in the core's cache from one pass to the next.
uint32_t DDC1BlockSamples(uint32_t type) {
    const uint64_t rate = DDCTypeTable[type].SampleRate;
    const uint64_t ddc2Rate = type <= 5 ? rate : kDDC2Rate;
    const uint64_t samples = (2 * kDDC2Block * rate / ddc2Rate + 63) / 64 * 64;
    return static_cast<uint32_t>(std::min<uint64_t>(samples, kCachedDDC1Block));
}

// The kernel choices that the library makes when it is loaded.
void SelectKernels() {
    static const bool selected = [] {
        DspLibraryInit();
        SelectDeviceKernels();
        SelectDemodKernels(GetCpuFeatures());
        return true;
    }();
    (void)selected;
}

void BM_ReceiveChain(benchmark::State& state) {
    SelectKernels();
    const auto type = static_cast<uint32_t>(state.range(0));
    const auto mode = static_cast<uint32_t>(state.range(1));
    const DDCInfo& info = DDCTypeTable[type];
    const uint32_t n = DDC1BlockSamples(type);

    CDevice device;
    CChannel& channel = device.Channel();
    if (!device.Open(nullptr) || !device.SetDDC1(type) || !device.SetDDC2Frequency(1000) ||
        !device.SetDemodulatorMode(mode) ||
        !device.SetDemodulatorFilterBandwidth(mode == DemodUpperSideband ? 3000 : 6000) ||
        !device.StartDDC2Unthreaded(n, kDDC2Block) || !device.StartAudio(kAudioBlock)) {
        state.SkipWithError("the receiver did not start");
        return;
    }
    std::vector<std::vector<int32_t>> raw(kInputBlocks, std::vector<int32_t>(2 * size_t{n}));
    DemoSignal signal(info.SampleRate);
    for (auto& block : raw) {
        signal.Generate(block.data(), n, 20'000'000, info.Bandwidth, info.BitsPerSample);
    }
    std::vector<float> floats(2 * size_t{n});

    uint64_t samples = 0;
    uint32_t next = 0;
    for (auto _ : state) {
        ConvertDDC1Block(raw[next].data(), n, info.BitsPerSample, floats.data());
        channel.TakeDDC1Block(floats.data(), n);
        device.PumpDDC2();
        next = (next + 1) % kInputBlocks;
        samples += n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(samples) / info.SampleRate,
                                                     benchmark::Counter::kIsRate);
    device.StopDDC2();
}

void ChainArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "mode"});
    for (int64_t type = 0; type < 33; ++type) {
        for (int64_t mode : {int64_t{DemodAm}, int64_t{DemodUpperSideband}}) {
            b->Args({type, mode});
        }
    }
}
BENCHMARK(BM_ReceiveChain)->Apply(ChainArguments)->Unit(benchmark::kMillisecond)->MinTime(0.2);

} // namespace
