/*
 * Implements the portable scalar sample converters and the table through which callers reach them.
 * Each public converter picks element types, item widths and a scale for a shared template, which
 * casts the untyped buffers and hands a per-item lambda to one of two walking orders. Integer
 * input is scaled at double precision, float input bound for int16 is saturated, and 32-bit
 * patterns are copied as they are. SelectSampleConverters maps the CPU features to a variant and
 * copies that variant's whole table into SampleConverterTable.
 */
#include "dsp/sample_converters.h"

#include <cmath>
#include <cstddef>

namespace {

// Groups of four items from the first, then the remaining count mod 4 from the last of them to
// the first.
template <typename Item>
void ForEachItemInGroups(uint32_t count, Item item) {
    // Clearing the low two bits rounds count down to a multiple of four: 7 gives 4, so the items
    // run 0, 1, 2, 3, 6, 5, 4. A count below 4 goes straight to the second loop, and 0 visits
    // nothing.
    const uint32_t grouped = count & ~3u;
    for (uint32_t i = 0; i < grouped; i += 4) {
        item(i);
        item(i + 1);
        item(i + 2);
        item(i + 3);
    }
    for (uint32_t i = count; i > grouped;) {
        item(--i);
    }
}

template <typename Item>
void ForEachItemBackward(uint32_t count, Item item) {
    // The test reads i before the decrement, so the body sees count - 1 down to 0, and a count of
    // 0 never enters it although i is unsigned.
    for (uint32_t i = count; i-- > 0;) {
        item(i);
    }
}

// Calls convert(out item, in item) for each of count items, each OutWidth and InWidth values
// wide, through Walk (one of the orders above).
template <typename Out, size_t OutWidth, typename In, size_t InWidth, typename Walk,
          typename Convert>
void ConvertItems(void* output, const void* input, uint32_t count, Walk walk, Convert convert) {
    Out* const out = static_cast<Out*>(output);
    const In* const in = static_cast<const In*>(input);
    // Widening i before the multiply keeps the element offset from wrapping at 32 bits where
    // size_t is wider: item 0x80000000 of a pair starts at element 0x100000000.
    walk(count, [=](uint32_t i) { convert(out + size_t{i} * OutWidth, in + size_t{i} * InWidth); });
}

template <typename Out, size_t OutWidth, typename In, size_t InWidth, typename Convert>
void ConvertInGroups(void* output, const void* input, uint32_t count, Convert convert) {
    ConvertItems<Out, OutWidth, In, InWidth>(
        output, input, count, [](uint32_t n, auto item) { ForEachItemInGroups(n, item); }, convert);
}

// The exact integer times a power of two at double precision, rounded once to float.
template <typename Integer>
float ScaleToFloat(Integer value, double scale) {
    // A double holds an int32 exactly and a power-of-two scale changes only the exponent, so the
    // cast to float is the one rounding. The int32 value 2147483647 times 2^-31 therefore rounds
    // up to 1.0f, while the int16 value 32767 gives exactly 32767/32768.
    return static_cast<float>(static_cast<double>(value) * scale);
}

constexpr double kS16Scale = kS16ToF32Scale;
constexpr double kS32Scale = kS32ToF32Scale;

// One value of a pair (or of a single channel, Width 1) scaled to float.
template <typename Integer, size_t Width, size_t Channel>
void ConvertChannelToF32(void* output, const void* input, uint32_t count, double scale) {
    ConvertInGroups<float, 1, Integer, Width>(
        output, input, count,
        [scale](float* out, const Integer* in) { *out = ScaleToFloat(in[Channel], scale); });
}

template <typename Integer>
void ConvertPairsToF32(void* output, const void* input, uint32_t count, double scale) {
    ConvertInGroups<float, 2, Integer, 2>(output, input, count,
                                          [scale](float* out, const Integer* in) {
                                              out[0] = ScaleToFloat(in[0], scale);
                                              out[1] = ScaleToFloat(in[1], scale);
                                          });
}

// One value of a pair (or every value, Width 1) as its 32-bit pattern.
template <size_t Width, size_t Channel>
void CopyChannel32(void* output, const void* input, uint32_t count) {
    // Moving the values as uint32_t avoids floating-point loads, so NaN payloads and int32 data
    // keep their bits.
    ConvertInGroups<uint32_t, 1, uint32_t, Width>(
        output, input, count, [](uint32_t* out, const uint32_t* in) { *out = in[Channel]; });
}

// v x 32767 at double precision (exact), rounded to nearest with ties to even, saturated.
// NaN gives -32768, as the processor's own out-of-range conversion would.
int16_t FloatToS16(float value) {
    const double scaled = static_cast<double>(value) * kF32ToS16Scale;
    // Saturation has to come before the cast, because converting an out-of-range double to int16_t
    // is undefined in C++. An input of 1.0 scales to exactly 32767 and already returns here, as
    // does positive infinity.
    if (scaled >= 32767.0) {
        return 32767;
    }
    // The negated comparison is also true for NaN, which a plain scaled <= -32768.0 would let
    // through to the cast.
    if (!(scaled > -32768.0)) {
        return -32768;
    }
    // rint follows the current rounding mode, by default to nearest with ties to even: 0.5 scales
    // to 16383.5 and becomes 16384.
    return static_cast<int16_t>(std::rint(scaled));
}

template <size_t Width>
void ConvertF32ToS16Items(void* output, const void* input, uint32_t count) {
    ConvertItems<int16_t, Width, float, Width>(
        output, input, count, [](uint32_t n, auto item) { ForEachItemBackward(n, item); },
        [](int16_t* out, const float* in) {
            for (size_t channel = 0; channel < Width; ++channel) {
                out[channel] = FloatToS16(in[channel]);
            }
        });
}

// The initialisers are positional and must stay in the order of SampleConverterIndex, because
// callers index the table by those values. A dropped line would still compile, shift the later
// entries and leave the last one null.
constexpr SampleConverterSet WithPairConverters(SampleConverter s32x2, SampleConverter s16x2) {
    return {
        ConvertS16ToF32,
        s32x2,
        CopyF32,
        s16x2,
        ConvertF32x2ToS16x2,
        ConvertS32x2FirstToF32,
        ConvertS16x2FirstToF32,
        ConvertS32x2SecondToF32,
        ConvertS32ToF32,
        ConvertF32x2SecondToF32,
        ConvertS16x2SecondToF32,
        ConvertNothing,
        ConvertS16x2AverageToF32,
        ConvertF32ToS16,
        ConvertNothing,
        ConvertF32x2FirstToF32,
    };
}

constexpr SampleConverterSet kX87Converters =
    WithPairConverters(ConvertS32x2ToF32x2, ConvertS16x2ToF32x2);
constexpr SampleConverterSet kSseConverters =
    WithPairConverters(ConvertS32x2ToF32x2Sse, ConvertS16x2ToF32x2Sse);
constexpr SampleConverterSet kSse2Converters =
    WithPairConverters(ConvertS32x2ToF32x2Sse2, ConvertS16x2ToF32x2Sse2);

} // namespace

void ConvertS16ToF32(void* output, const void* input, uint32_t count) {
    ConvertChannelToF32<int16_t, 1, 0>(output, input, count, kS16Scale);
}

void ConvertS32ToF32(void* output, const void* input, uint32_t count) {
    ConvertChannelToF32<int32_t, 1, 0>(output, input, count, kS32Scale);
}

void ConvertS32x2ToF32x2(void* output, const void* input, uint32_t count) {
    ConvertPairsToF32<int32_t>(output, input, count, kS32Scale);
}

void ConvertS16x2ToF32x2(void* output, const void* input, uint32_t count) {
    ConvertPairsToF32<int16_t>(output, input, count, kS16Scale);
}

void ConvertS32x2FirstToF32(void* output, const void* input, uint32_t count) {
    ConvertChannelToF32<int32_t, 2, 0>(output, input, count, kS32Scale);
}

void ConvertS32x2SecondToF32(void* output, const void* input, uint32_t count) {
    ConvertChannelToF32<int32_t, 2, 1>(output, input, count, kS32Scale);
}

void ConvertS16x2FirstToF32(void* output, const void* input, uint32_t count) {
    ConvertChannelToF32<int16_t, 2, 0>(output, input, count, kS16Scale);
}

void ConvertS16x2SecondToF32(void* output, const void* input, uint32_t count) {
    ConvertChannelToF32<int16_t, 2, 1>(output, input, count, kS16Scale);
}

// Summing before scaling keeps the half that an integer average would drop: 1 and 2 give 3 x
// 2^-16, and two inputs of -32768 give exactly -1.0.
void ConvertS16x2AverageToF32(void* output, const void* input, uint32_t count) {
    // The sum of two int16 values is exact in int32 and in float; half of the int16 scale.
    ConvertInGroups<float, 1, int16_t, 2>(output, input, count, [](float* out, const int16_t* in) {
        *out = ScaleToFloat(int32_t{in[0]} + in[1], 0.5 * kS16Scale);
    });
}

void ConvertF32ToS16(void* output, const void* input, uint32_t count) {
    ConvertF32ToS16Items<1>(output, input, count);
}

void ConvertF32x2ToS16x2(void* output, const void* input, uint32_t count) {
    ConvertF32ToS16Items<2>(output, input, count);
}

void CopyF32(void* output, const void* input, uint32_t count) {
    CopyChannel32<1, 0>(output, input, count);
}

void ConvertF32x2FirstToF32(void* output, const void* input, uint32_t count) {
    CopyChannel32<2, 0>(output, input, count);
}

void ConvertF32x2SecondToF32(void* output, const void* input, uint32_t count) {
    CopyChannel32<2, 1>(output, input, count);
}

void ConvertNothing(void*, const void*, uint32_t) {}

// constinit makes the compiler reject an initialiser that needs run-time code, so static
// initialisers elsewhere can already call through the table.
constinit SampleConverterSet SampleConverterTable = kX87Converters;

SampleConverterVariant ChooseSampleConverterVariant(CpuFeatures features) {
    // Both bits are required, so a mask with CPU_SSE2 but without CPU_SSE ends up at X87.
    if ((features & (CPU_SSE | CPU_SSE2)) == (CPU_SSE | CPU_SSE2)) {
        return SampleConverterVariant::Sse2;
    }
    if (features & CPU_SSE) {
        return SampleConverterVariant::Sse;
    }
    return SampleConverterVariant::X87;
}

const SampleConverterSet& SampleConverterVariantTable(SampleConverterVariant variant) {
    // X87 leaves the switch for the shared return, so a value outside the enumeration also yields
    // the portable table.
    switch (variant) {
    case SampleConverterVariant::Sse:
        return kSseConverters;
    case SampleConverterVariant::Sse2:
        return kSse2Converters;
    case SampleConverterVariant::X87:
        break;
    }
    return kX87Converters;
}

void SelectSampleConverters(CpuFeatures features) {
    // The array is copied without a lock, so this belongs before other threads start calling
    // through the table.
    SampleConverterTable = SampleConverterVariantTable(ChooseSampleConverterVariant(features));
}
