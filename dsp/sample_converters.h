// Sample-format converters between int16, int32 and float blocks, one channel or interleaved
// pairs (channel 0 first). Integers are fractions of full scale: int16 and int32 map to [-1, 1]
// by 2^-15 and 2^-31, floats go back to int16 by 32767, rounded to nearest (ties to even) and
// saturated. The converters are reached through SampleConverterTable, which
// SelectSampleConverters fills from the processor's features.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/cpu_features.h"

// Full-scale factors of the integer-to-float conversions.
inline constexpr float kS16ToF32Scale = 0x1p-15f;
inline constexpr float kS32ToF32Scale = 0x1p-31f;
// Float to int16 scales by 32767, so that 1.0 and -1.0 give 32767 and -32767.
inline constexpr double kF32ToS16Scale = 32767.0;

// converter(output, input, count): count is the number of items written (samples of a
// one-channel output, frames of a pair output). Output and input must not overlap.
using SampleConverter = void (*)(void* output, const void* input, uint32_t count);

// The entries of SampleConverterTable.
enum SampleConverterIndex : uint32_t {
    kConvertS16ToF32 = 0,
    kConvertS32x2ToF32x2 = 1,
    kCopyF32 = 2,
    kConvertS16x2ToF32x2 = 3,
    kConvertF32x2ToS16x2 = 4,
    kConvertS32x2FirstToF32 = 5,
    kConvertS16x2FirstToF32 = 6,
    kConvertS32x2SecondToF32 = 7,
    kConvertS32ToF32 = 8,
    kConvertF32x2SecondToF32 = 9,
    kConvertS16x2SecondToF32 = 10,
    kConverterUnused11 = 11, // holds ConvertNothing
    kConvertS16x2AverageToF32 = 12,
    kConvertF32ToS16 = 13,
    kConverterUnused14 = 14, // holds ConvertNothing
    kConvertF32x2FirstToF32 = 15,
};
inline constexpr uint32_t kSampleConverterCount = 16;

using SampleConverterSet = std::array<SampleConverter, kSampleConverterCount>;

// The process-wide table. It holds the portable converters from compile time on, so it is
// usable before SelectSampleConverters runs; no entry is ever null.
extern SampleConverterSet SampleConverterTable;

// Entries 1 and 3 take the fastest vector variant the features allow; the others are the same
// on every processor.
void SelectSampleConverters(CpuFeatures features);

enum class SampleConverterVariant : uint32_t {
    X87,  // portable scalar code
    Sse,  // SSE with MMX registers: runs on every processor that has CPU_SSE
    Sse2, // SSE2 packed integer conversions
};

SampleConverterVariant ChooseSampleConverterVariant(CpuFeatures features);

// The whole table that SelectSampleConverters installs for a variant.
const SampleConverterSet& SampleConverterVariantTable(SampleConverterVariant variant);

// Each item as the table's description says; every variant gives the same bits.
void ConvertS16ToF32(void* output, const void* input, uint32_t count);
void ConvertS32ToF32(void* output, const void* input, uint32_t count);
void ConvertS32x2ToF32x2(void* output, const void* input, uint32_t count);
void ConvertS16x2ToF32x2(void* output, const void* input, uint32_t count);
void ConvertS32x2ToF32x2Sse(void* output, const void* input, uint32_t count);
void ConvertS16x2ToF32x2Sse(void* output, const void* input, uint32_t count);
void ConvertS32x2ToF32x2Sse2(void* output, const void* input, uint32_t count);
void ConvertS16x2ToF32x2Sse2(void* output, const void* input, uint32_t count);
void ConvertS32x2FirstToF32(void* output, const void* input, uint32_t count);
void ConvertS32x2SecondToF32(void* output, const void* input, uint32_t count);
void ConvertS16x2FirstToF32(void* output, const void* input, uint32_t count);
void ConvertS16x2SecondToF32(void* output, const void* input, uint32_t count);
void ConvertS16x2AverageToF32(void* output, const void* input, uint32_t count);
void ConvertF32ToS16(void* output, const void* input, uint32_t count);
void ConvertF32x2ToS16x2(void* output, const void* input, uint32_t count);
// 32-bit patterns copied unchanged: they serve float and int32 data alike.
void CopyF32(void* output, const void* input, uint32_t count);
void ConvertF32x2FirstToF32(void* output, const void* input, uint32_t count);
void ConvertF32x2SecondToF32(void* output, const void* input, uint32_t count);
// The two unused entries: writes nothing.
void ConvertNothing(void* output, const void* input, uint32_t count);
