// Throughput of every sample-format converter in every variant, in samples (values written)
// per second, on blocks that stay in the first-level cache.
#include "dsp/sample_converters.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kItems = 2048;

struct Entry {
    uint32_t Index;
    const char* Name;
    uint32_t OutValues; // per item
};

const Entry kEntries[] = {
    {kConvertS16ToF32, "S16ToF32", 1},
    {kConvertS32x2ToF32x2, "S32x2ToF32x2", 2},
    {kCopyF32, "CopyF32", 1},
    {kConvertS16x2ToF32x2, "S16x2ToF32x2", 2},
    {kConvertF32x2ToS16x2, "F32x2ToS16x2", 2},
    {kConvertS32x2FirstToF32, "S32x2FirstToF32", 1},
    {kConvertS16x2FirstToF32, "S16x2FirstToF32", 1},
    {kConvertS32x2SecondToF32, "S32x2SecondToF32", 1},
    {kConvertS32ToF32, "S32ToF32", 1},
    {kConvertF32x2SecondToF32, "F32x2SecondToF32", 1},
    {kConvertS16x2SecondToF32, "S16x2SecondToF32", 1},
    {kConvertS16x2AverageToF32, "S16x2AverageToF32", 1},
    {kConvertF32ToS16, "F32ToS16", 1},
    {kConvertF32x2FirstToF32, "F32x2FirstToF32", 1},
};

void RunConverter(benchmark::State& state, SampleConverter convert, uint32_t outValues) {
    // Room for the widest input and output: two 32-bit values per item. Small floats, so the
    // float inputs are in range and the integer inputs are ordinary values.
    std::vector<float> input(2 * kItems);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    }
    std::vector<float> output(2 * kItems);
    for (auto _ : state) {
        convert(output.data(), input.data(), kItems);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kItems} * outValues);
}

const bool kRegistered = [] {
    const std::pair<SampleConverterVariant, const char*> variants[] = {
        {SampleConverterVariant::X87, "x87"},
        {SampleConverterVariant::Sse, "SSE"},
        {SampleConverterVariant::Sse2, "SSE2"},
    };
    const SampleConverterSet& x87 = SampleConverterVariantTable(SampleConverterVariant::X87);
    for (const auto& [variant, variantName] : variants) {
        const SampleConverterSet& table = SampleConverterVariantTable(variant);
        for (const Entry& entry : kEntries) {
            // The variants share all entries but 1 and 3: measure each converter once.
            if (variant != SampleConverterVariant::X87 && table[entry.Index] == x87[entry.Index]) {
                continue;
            }
            const std::string name = std::string("Convert/") + entry.Name + "/" + variantName;
            benchmark::RegisterBenchmark(name.c_str(), RunConverter, table[entry.Index],
                                         entry.OutValues);
        }
    }
    return true;
}();

} // namespace
