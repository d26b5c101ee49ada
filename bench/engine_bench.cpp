// Throughput of the receiver engine's hot paths.
#include "dsp/dsp_init.h"
#include "engine/demod/oscillator.h"
#include "engine/device/ddc1_conversion.h"
#include "engine/device/ddc2_decimator.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/decimation_plan.h"
#include "engine/device/device.h"
#include "engine/device/exact_sample_rate.h"
#include "engine/device/page_buffer.h"
#include "engine/transport/demo_signal.h"
#include "engine/transport/driver_demo.h"

#include <benchmark/benchmark.h>

#include <random>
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

// ---- DDC1 block entry: conversion to floats and fan-out to the channel ----

constexpr uint32_t kDDC1Block = 16384;

void BM_DDC1Conversion(benchmark::State& state) {
    const auto bits = static_cast<uint32_t>(state.range(0));
    std::vector<int32_t> raw(2 * kDDC1Block, 12345);
    std::vector<float> out(2 * kDDC1Block);
    for (auto _ : state) {
        ConvertDDC1Block(raw.data(), kDDC1Block, bits, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDDC1Block);
}
BENCHMARK(BM_DDC1Conversion)->ArgName("bits")->Arg(16)->Arg(32);

// The simulated receiver without its generator thread: the benchmark hands the blocks over.
class SilentTransport : public CDriverDemo {
public:
    using CDriverDemo::CDriverDemo;
    DWORD StartStream(DDCStream*) override { return ERROR_SUCCESS; }
    void StopStream(DDCStream*) override {}
};

// A started receiver of one DDC1 type whose channel takes every block, as a running DDC2
// would: DDC2 blocks at the DDC1 rate (types 0-5), DDC1 blocks queued for the decimation
// thread (6-18); from type 19 DDC2 has its own hardware stream and DDC1 feeds no channel. The
// benchmark recycles the blocks at once, standing in for the DDC2 threads.
class StreamingDevice : public CDevice {
public:
    StreamingDevice(uint32_t type, int32_t ddc2Offset) {
        Open(nullptr);
        SetPower(TRUE);
        SetDDC1(type);
        Channel().DDC2Offset = ddc2Offset;
        m_started = StartDDC1(kDDC1Block);
        CChannel& channel = Channel();
        channel.DDC2SamplesPerBuffer = kDDC1Block / 4; // four blocks take a whole DDC1 block
        for (int i = 0; i < 4; ++i) {
            m_storage[i].Allocate(size_t{kDDC1Block} * 8);
            m_blocks[i] = {0, m_storage[i].Floats()};
        }
        if (channel.DDC2Mode == CChannel::SameRate) {
            for (DDCBlock& block : m_blocks) {
                channel.FreeDDC2Blocks.Push(&block);
            }
        } else {
            channel.FreeDDC1Blocks.Push(&m_blocks[0]);
            channel.FreeDDC1Blocks.Push(&m_blocks[1]);
        }
        if (channel.DDC2Mode != CChannel::SecondHardwareStream) {
            AddActiveChannel(&channel);
        }
    }
    ~StreamingDevice() override {
        RemoveActiveChannel(&Channel());
        Close();
    }

    bool Started() const { return m_started; }
    uint32_t DDC1Channel() { return Channel().DDC2Mode == CChannel::SecondHardwareStream ? 0 : 1; }

    void Recycle() {
        CChannel& channel = Channel();
        while (DDCBlock* block = channel.ReadyDDC2Blocks.Pop()) {
            channel.FreeDDC2Blocks.Push(block);
        }
        while (DDCBlock* block = channel.ReadyDDC1Blocks.Pop()) {
            channel.FreeDDC1Blocks.Push(block);
        }
    }

protected:
    CDriver* CreateTransport(const char*) override {
        auto* transport = new SilentTransport(this);
        transport->Open();
        return transport;
    }

private:
    bool m_started = false;
    PageBuffer m_storage[4];
    DDCBlock m_blocks[4];
};

// Per DDC1 sample: type 3 re-blocks (with and without the DDC2 shift), type 9 queues.
void BM_DDC1BlockEntry(benchmark::State& state) {
    StreamingDevice device(static_cast<uint32_t>(state.range(0)),
                           static_cast<int32_t>(state.range(1)));
    if (!device.Started()) {
        state.SkipWithError("DDC1 did not start");
        return;
    }
    std::vector<int32_t> raw(2 * kDDC1Block, 12345);
    for (auto _ : state) {
        device.OnStreamData(device.DDC1Channel(), raw.data(), kDDC1Block);
        device.Recycle();
    }
    state.SetItemsProcessed(state.iterations() * kDDC1Block);
}
BENCHMARK(BM_DDC1BlockEntry)
    ->ArgNames({"type", "ddc2_offset"})
    ->Args({3, 0})
    ->Args({3, 1000})
    ->Args({9, 0});

// The simulated receiver's generator and the DDC1 block entry together on one core, as a
// multiple of the type's nominal rate: type 18 is the fastest whose DDC1 feeds a channel,
// type 32 the fastest of all.
void BM_SimulatedReceiverRealTime(benchmark::State& state) {
    const auto type = static_cast<uint32_t>(state.range(0));
    const DDCInfo& info = DDCTypeTable[type];
    StreamingDevice device(type, 0);
    if (!device.Started()) {
        state.SkipWithError("DDC1 did not start");
        return;
    }
    std::vector<int32_t> samples(2 * kDDC1Block);
    DemoSignal signal(info.SampleRate);
    for (auto _ : state) {
        signal.Generate(samples.data(), kDDC1Block, 20'000'000, info.Bandwidth, info.BitsPerSample);
        device.OnStreamData(device.DDC1Channel(), samples.data(), kDDC1Block);
        device.Recycle();
    }
    state.SetItemsProcessed(state.iterations() * kDDC1Block);
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kDDC1Block / info.SampleRate,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedReceiverRealTime)->Arg(18)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace

// ---- DDC2 by software resampling: the offset mix and the decimation stages, per DDC1 type ----

std::vector<float> NoiseBlock(uint32_t frames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.25f, 0.25f);
    std::vector<float> block(2 * size_t{frames});
    for (float& v : block)
        v = value(random);
    return block;
}

void BM_DDC2OffsetMix(benchmark::State& state) {
    std::vector<float> block = NoiseBlock(kDDC1Block);
    TOscillator oscillator;
    oscillator.SetRate(40'000'000);
    oscillator.SetFrequency(-1000);
    for (auto _ : state) {
        oscillator.Mix(block.data(), kDDC1Block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDDC1Block);
}
BENCHMARK(BM_DDC2OffsetMix);

void BM_DDC2Decimation(benchmark::State& state) {
    DspLibraryInit();
    const auto type = static_cast<uint32_t>(state.range(0));
    const double rate = ExactSampleRate(DDCTypeTable[type].SampleRate);
    const std::vector<float> input = NoiseBlock(kDDC1Block);
    std::vector<float> block(input.size());
    CDdc2Decimator decimator;
    decimator.Configure(DecimationPlanTable[type], rate);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), block.begin());
        benchmark::DoNotOptimize(decimator.Process(block.data(), kDDC1Block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDDC1Block);
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kDDC1Block / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DDC2Decimation)->ArgName("type")->DenseRange(19, 32);
