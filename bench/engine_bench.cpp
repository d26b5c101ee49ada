// Throughput of the receiver engine's hot paths.
#include "engine/device/ddc_type_table.h"
#include "engine/transport/demo_signal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Samples per second that the simulated receiver generates, unpaced: noise, the three carriers
// (all in band at a centre of 20 MHz) and, for 16-bit types, the packing. Type 21 is the widest
// 32-bit type, type 32 the fastest (16-bit) one; real time needs their nominal rates.
void BM_DemoGenerator(benchmark::State& state) {
    const auto type = static_cast<uint32_t>(state.range(0));
    const DDCInfo& info = DDCTypeTable[type];
    constexpr uint32_t kBlock = 65536;
    std::vector<int32_t> samples(2 * kBlock);
    DemoSignal signal(info.SampleRate);
    for (auto _ : state) {
        signal.Generate(samples.data(), kBlock, 20'000'000, info.Bandwidth, info.BitsPerSample);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / info.SampleRate,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoGenerator)->Arg(21)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace
