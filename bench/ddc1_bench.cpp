// Cost per sample of the DDC1 block entry: conversion of a block to floats alone, and the
// whole entry with one channel taking the block (re-blocked into DDC2 blocks at the DDC1 rate,
// with and without the DDC2 shift, or queued whole for the decimation thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/device/ddc1_conversion.h"
#include "engine/device/device.h"
#include "engine/device/page_buffer.h"
#include "engine/transport/driver_demo.h"

namespace {

constexpr uint32_t kBlockSamples = 16384;
constexpr uint32_t kDdc2BlockSamples = kBlockSamples / 4; // four blocks take a whole DDC1 block

void BM_DDC1Conversion(benchmark::State& state) {
    const uint32_t bits = static_cast<uint32_t>(state.range(0));
    std::vector<int32_t> raw(kBlockSamples * 2, 12345);
    std::vector<float> out(kBlockSamples * 2);
    for (auto _ : state) {
        ConvertDDC1Block(raw.data(), kBlockSamples, bits, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlockSamples);
}
BENCHMARK(BM_DDC1Conversion)->ArgName("bits")->Arg(16)->Arg(32);

// The simulated receiver without its generator thread: the benchmark hands the blocks over.
class SilentTransport : public CDriverDemo {
public:
    using CDriverDemo::CDriverDemo;
    DWORD StartStream(DDCStream*) override { return ERROR_SUCCESS; }
    void StopStream(DDCStream*) override {}
};

class BenchDevice : public CDevice {
public:
    ~BenchDevice() override { Close(); }

protected:
    CDriver* CreateTransport(const char*) override {
        auto* transport = new SilentTransport(this);
        transport->Open();
        return transport;
    }
};

// DDC1 type 3 feeds DDC2 at its own rate, type 9 through the decimation thread's queue.
void BM_DDC1BlockEntry(benchmark::State& state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    BenchDevice device;
    device.Open(nullptr);
    device.SetPower(TRUE);
    device.SetDDC1(type);
    CChannel& channel = device.Channel();
    channel.DDC2Offset = static_cast<int32_t>(state.range(1));
    if (!device.StartDDC1(kBlockSamples)) {
        state.SkipWithError("DDC1 did not start");
        return;
    }
    PageBuffer storage[4];
    DDCBlock blocks[4];
    const uint32_t blockSamples = type == 3 ? kDdc2BlockSamples : kBlockSamples;
    channel.DDC2SamplesPerBuffer = kDdc2BlockSamples;
    for (int i = 0; i < 4; ++i) {
        storage[i].Allocate(size_t{blockSamples} * 8);
        blocks[i] = {0, storage[i].Floats()};
    }
    auto recycle = [&] {
        while (DDCBlock* block = channel.ReadyDDC2Blocks.Pop()) {
            channel.FreeDDC2Blocks.Push(block);
        }
        while (DDCBlock* block = channel.ReadyDDC1Blocks.Pop()) {
            channel.FreeDDC1Blocks.Push(block);
        }
    };
    for (int i = 0; i < 4; ++i) {
        if (type == 3) {
            channel.FreeDDC2Blocks.Push(&blocks[i]);
        } else if (i < 2) {
            channel.FreeDDC1Blocks.Push(&blocks[i]);
        }
    }
    device.AddActiveChannel(&channel);
    std::vector<int32_t> raw(kBlockSamples * 2, 12345);
    for (auto _ : state) {
        device.OnStreamData(1, raw.data(), kBlockSamples);
        recycle();
    }
    device.RemoveActiveChannel(&channel);
    state.SetItemsProcessed(state.iterations() * kBlockSamples);
}
BENCHMARK(BM_DDC1BlockEntry)
    ->ArgNames({"type", "ddc2_offset"})
    ->Args({3, 0})
    ->Args({3, 1000})
    ->Args({9, 0});

} // namespace
