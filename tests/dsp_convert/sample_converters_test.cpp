/*
 * Runs every entry of the three converter tables on generated input and compares the output bytes
 * with simple scalar references. Each row of kCases gives an entry's item sizes and its reference;
 * RandomData makes input in that entry's format, and guard bytes behind the output reveal
 * overruns. Further tests pin known values, the choice of variant from CPU feature bits, and the
 * x87 register state after the MMX-register converters. The variant tables are called directly,
 * without asking what the processor supports.
 */
#include "dsp/dsp_init.h"
#include "dsp/sample_converters.h"
#include "tests/dsp_convert/fpu_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Selects the width of a value and how RandomData fills it. Bits32 stands for raw patterns that
// must come through a copy bit for bit; a copy made through an x87 float load, for instance, could
// change a signalling NaN.
enum class Data { S16, S32, F32, Bits32 };

size_t ValueBytes(Data data) {
    return data == Data::S16 ? 2 : 4;
}

// The expected output item of one input item, from the definitions of the formats.
using Reference = void (*)(const uint8_t* in, uint8_t* out);

// The index counts values of T, not bytes. Copying with memcpy allows any address, so items need
// no alignment.
template <typename T>
T Read(const uint8_t* p, size_t index) {
    T value;
    std::memcpy(&value, p + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void Write(uint8_t* p, size_t index, T value) {
    std::memcpy(p + index * sizeof(T), &value, sizeof(T));
}

// Every 16-bit value over 32768 fits a float exactly, so no rounding takes place here.
float S16Fraction(int16_t v) {
    return static_cast<float>(v / 32768.0);
}
// The division is exact in double, so the cast to float is the only rounding. INT32_MAX has 31
// significant bits against a float's 24 and therefore becomes exactly 1.0.
float S32Fraction(int32_t v) {
    return static_cast<float>(v / 2147483648.0);
}

// v x 32767 in extended precision, rounded to nearest with ties to even, saturated; NaN low.
int16_t F32ToS16Reference(float v) {
    // A float has 24 significant bits and 32767 has 15, so the product needs at most 39 and is
    // exact. A fraction of 0.5 below is then a true tie and not a product of rounding.
    const long double p = static_cast<long double>(v) * 32767;
    // NaN has to be caught before the cast at the end, which is undefined for it. An input of -1.0
    // does not come here: it gives -32767, and only inputs below that can reach -32768.
    if (std::isnan(p) || p <= -32768) {
        return -32768;
    }
    // Catches products such as 32767.6 before rounding, which would take them to 32768, outside
    // int16_t.
    if (p >= 32767) {
        return 32767;
    }
    long double r = std::floor(p);
    const long double fraction = p - r;
    // On a tie, r goes up only if it is odd: 16383.5 becomes 16384, while 2.5 stays 2. For
    // negative odd r fmod returns -1, so the test is against zero and not against 1. -16383.5 has
    // floor -16384, which is even and stays.
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(r, 2.0L) != 0)) {
        r += 1;
    }
    return static_cast<int16_t>(r);
}

// One table entry to test. An item is what the converter's count counts, and it may hold a
// different number of values on each side: an entry that picks one value of a pair has InValues 2
// and OutValues 1. OutValues 0 with a null Expected marks an entry that must write nothing.
struct ConverterCase {
    uint32_t Index;
    const char* Name;
    Data In;
    size_t InValues; // per item
    Data Out;
    size_t OutValues; // per item
    Reference Expected;

    size_t InBytes() const { return InValues * ValueBytes(In); }
    size_t OutBytes() const { return OutValues * ValueBytes(Out); }
};

// Index, not the position in this array, selects the table entry. The lambdas capture nothing,
// which lets them convert to the plain function pointer Reference.
const ConverterCase kCases[] = {
    {kConvertS16ToF32, "S16ToF32", Data::S16, 1, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, S16Fraction(Read<int16_t>(in, 0))); }},
    {kConvertS32x2ToF32x2, "S32x2ToF32x2", Data::S32, 2, Data::F32, 2,
     [](const uint8_t* in, uint8_t* out) {
         Write(out, 0, S32Fraction(Read<int32_t>(in, 0)));
         Write(out, 1, S32Fraction(Read<int32_t>(in, 1)));
     }},
    {kCopyF32, "CopyF32", Data::Bits32, 1, Data::Bits32, 1,
     [](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, 4); }},
    {kConvertS16x2ToF32x2, "S16x2ToF32x2", Data::S16, 2, Data::F32, 2,
     [](const uint8_t* in, uint8_t* out) {
         Write(out, 0, S16Fraction(Read<int16_t>(in, 0)));
         Write(out, 1, S16Fraction(Read<int16_t>(in, 1)));
     }},
    {kConvertF32x2ToS16x2, "F32x2ToS16x2", Data::F32, 2, Data::S16, 2,
     [](const uint8_t* in, uint8_t* out) {
         Write(out, 0, F32ToS16Reference(Read<float>(in, 0)));
         Write(out, 1, F32ToS16Reference(Read<float>(in, 1)));
     }},
    {kConvertS32x2FirstToF32, "S32x2FirstToF32", Data::S32, 2, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, S32Fraction(Read<int32_t>(in, 0))); }},
    {kConvertS16x2FirstToF32, "S16x2FirstToF32", Data::S16, 2, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, S16Fraction(Read<int16_t>(in, 0))); }},
    {kConvertS32x2SecondToF32, "S32x2SecondToF32", Data::S32, 2, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, S32Fraction(Read<int32_t>(in, 1))); }},
    {kConvertS32ToF32, "S32ToF32", Data::S32, 1, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, S32Fraction(Read<int32_t>(in, 0))); }},
    {kConvertF32x2SecondToF32, "F32x2SecondToF32", Data::Bits32, 2, Data::Bits32, 1,
     [](const uint8_t* in, uint8_t* out) { std::memcpy(out, in + 4, 4); }},
    {kConvertS16x2SecondToF32, "S16x2SecondToF32", Data::S16, 2, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, S16Fraction(Read<int16_t>(in, 1))); }},
    {kConverterUnused11, "Unused11", Data::Bits32, 1, Data::Bits32, 0, nullptr},
    {kConvertS16x2AverageToF32, "S16x2AverageToF32", Data::S16, 2, Data::F32, 1,
     [](const uint8_t* in, uint8_t* out) {
         // The operands are promoted to int, so the sum cannot overflow. Dividing by 65536 halves
         // the sum and scales it by 32768 in one exact step: 32767 + 32767 = 65534 gives
         // 0.999969482421875.
         const int sum = Read<int16_t>(in, 0) + Read<int16_t>(in, 1);
         Write(out, 0, static_cast<float>(sum / 65536.0));
     }},
    {kConvertF32ToS16, "F32ToS16", Data::F32, 1, Data::S16, 1,
     [](const uint8_t* in, uint8_t* out) { Write(out, 0, F32ToS16Reference(Read<float>(in, 0))); }},
    {kConverterUnused14, "Unused14", Data::Bits32, 1, Data::Bits32, 0, nullptr},
    {kConvertF32x2FirstToF32, "F32x2FirstToF32", Data::Bits32, 2, Data::Bits32, 1,
     [](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, 4); }},
};

// Random values with the extremes and the rounding cases of each format mixed in.
Bytes RandomData(Data data, size_t values, std::mt19937& rng) {
    static const int16_t kS16Specials[] = {-32768, 32767, 0, -1, 1, -32767};
    // The larger entries test rounding to float. (1 << 24) + 1 lies halfway between two floats and
    // goes to the even one, 16777216; -(1 << 24) - 3 goes to -16777220. Just below 2^31 floats are
    // 128 apart, so 0x7FFFFFC0 is a tie that rounds up to 2^31, giving 1.0, while 0x7FFFFFBF
    // rounds down.
    static const int32_t kS32Specials[] = {std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max(),
                                           0,
                                           -1,
                                           1,
                                           (1 << 24) + 1,
                                           -(1 << 24) - 3,
                                           0x7FFFFFBF,
                                           0x7FFFFFC0};
    // 0.5f times 32767 is the tie 16383.5, and its two neighbours fall on either side of it,
    // giving 16384 and 16383. 32767.6f / 32767 and -32768.4f / 32767 lie just beyond the range and
    // must saturate, as must the infinities.
    static const float kF32Specials[] = {0.5f,
                                         -0.5f,
                                         1.0f,
                                         -1.0f,
                                         2.0f,
                                         -2.0f,
                                         1.0e6f,
                                         -1.0e6f,
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN(),
                                         std::nextafter(0.5f, 1.0f),
                                         std::nextafter(0.5f, 0.0f),
                                         32767.6f / 32767,
                                         -32768.4f / 32767,
                                         2.5f / 32767,
                                         0.0f,
                                         -0.0f};
    Bytes bytes(values * ValueBytes(data));
    std::uniform_int_distribution<uint32_t> bits;
    for (size_t i = 0; i < values; ++i) {
        // Roughly one value in four is a special one. Bits32 ignores this and takes the raw bits
        // of pick.
        const bool special = bits(rng) % 4 == 0;
        const uint32_t pick = bits(rng);
        switch (data) {
        case Data::S16:
            Write<int16_t>(bytes.data(), i,
                           special ? kS16Specials[pick % std::size(kS16Specials)]
                                   : static_cast<int16_t>(pick));
            break;
        case Data::S32:
            Write<int32_t>(bytes.data(), i,
                           special ? kS32Specials[pick % std::size(kS32Specials)]
                                   : static_cast<int32_t>(pick));
            break;
        case Data::F32:
            // The range goes past full scale on both sides, so ordinary values saturate too: 1.2 x
            // 32767 is about 39320.
            Write<float>(bytes.data(), i,
                         special ? kF32Specials[pick % std::size(kF32Specials)]
                                 : std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng));
            break;
        case Data::Bits32:
            Write<uint32_t>(bytes.data(), i, pick);
            break;
        }
    }
    return bytes;
}

// Every output buffer is filled with this byte before the call, so a stray write shows up unless
// it happens to store the same value.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

const SampleConverterVariant kVariants[] = {
    SampleConverterVariant::X87, SampleConverterVariant::Sse, SampleConverterVariant::Sse2};

const char* VariantName(SampleConverterVariant variant) {
    switch (variant) {
    case SampleConverterVariant::X87:
        return "x87";
    case SampleConverterVariant::Sse:
        return "SSE";
    case SampleConverterVariant::Sse2:
        return "SSE2";
    }
    return "?";
}

// Every entry of every variant's table, for every count 0 ... 67 and with input and output one
// value off their 16-byte alignment, writes exactly the reference items and nothing past them.
TEST(SampleConverters, EveryVariantMatchesTheDefinitionsForEveryCount) {
    // The fixed seed repeats the same data on each run, so a failure can be reproduced.
    std::mt19937 rng(317);
    for (SampleConverterVariant variant : kVariants) {
        const SampleConverterSet& table = SampleConverterVariantTable(variant);
        for (const ConverterCase& c : kCases) {
            // The unused entries must be callable as well, so they are held to the same check.
            ASSERT_NE(table[c.Index], nullptr) << c.Name;
            // 67 is 16 x 4 + 3, so each possible tail of a loop over four items occurs many times,
            // both alone and after full blocks.
            for (uint32_t count = 0; count <= 67; ++count) {
                for (bool aligned : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << VariantName(variant) << " " << c.Name << " count " << count
                                 << (aligned ? " aligned" : " misaligned"));
                    // The shift is one value, so 2 bytes for 16-bit data and 4 for the rest. The
                    // references read the unshifted data, so their result does not depend on the
                    // shift.
                    const size_t offset = aligned ? 0 : ValueBytes(c.In);
                    const size_t outOffset = aligned || !c.OutValues ? 0 : ValueBytes(c.Out);
                    const size_t values = count * c.InValues;
                    const Bytes data = RandomData(c.In, values, rng);
                    Bytes input(offset + data.size());
                    std::copy(data.begin(), data.end(), input.begin() + offset);
                    Bytes output(outOffset + count * c.OutBytes() + kGuardBytes, kGuard);
                    // Copied while all bytes are still guards, so the comparison also covers the
                    // bytes ahead of a shifted output and, for count 0, the whole buffer.
                    Bytes expected = output;
                    // With a null Expected nothing is written, and expected stays all guard bytes.
                    for (uint32_t i = 0; c.Expected && i < count; ++i) {
                        c.Expected(data.data() + i * c.InBytes(),
                                   expected.data() + outOffset + i * c.OutBytes());
                    }
                    // The converters take the output first, the reverse of the order used by
                    // Reference.
                    table[c.Index](output.data() + outOffset, input.data() + offset, count);
                    // Comparing bytes rather than floats tells 0.0 from -0.0 and lets a copied NaN
                    // match itself.
                    ASSERT_EQ(output, expected);
                }
            }
        }
    }
}

// Allocates one output value per item, so it suits only entries with OutValues 1. The input must
// hold count items, which for paired entries means 2 x count values.
template <typename Out, typename In>
std::vector<Out> Convert(uint32_t index, const std::vector<In>& input, uint32_t count) {
    std::vector<Out> output(count);
    SampleConverterVariantTable(SampleConverterVariant::X87)[index](output.data(), input.data(),
                                                                    count);
    return output;
}

// The reference functions above are themselves checked against known values.
TEST(SampleConverters, KnownValues) {
    EXPECT_EQ(Convert<float>(kConvertS16ToF32, std::vector<int16_t>{-32768, 32767}, 2),
              (std::vector<float>{-1.0f, 0.999969482421875f}));
    EXPECT_EQ(Convert<float>(kConvertS32ToF32, std::vector<int32_t>{INT32_MIN, INT32_MAX}, 2),
              (std::vector<float>{-1.0f, 1.0f}));
    // Full scale is 32767 on both sides, so -1.0 gives -32767; -32768 appears only through
    // saturation, as for -2.0. The halves are ties: 16383.5 goes to 16384.
    EXPECT_EQ(Convert<int16_t>(
                  kConvertF32ToS16,
                  std::vector<float>{1.0f, -1.0f, 0.5f, 2.0f, 1.0e6f, -2.0f, -1.0e6f, -0.5f}, 8),
              (std::vector<int16_t>{32767, -32767, 16384, 32767, 32767, -32768, -32768, -16384}));

    // The tail items (count mod 4) run another loop: check them at every count.
    for (uint32_t count = 1; count <= 9; ++count) {
        std::vector<int16_t> pairs;
        for (uint32_t i = 0; i < count; ++i) {
            pairs.insert(pairs.end(), {32767, 32767});
        }
        // Only the last pair differs: -32768 + 32767 = -1, and -1 / 65536 = -1.52587890625e-05. If
        // the tail loop read the wrong pair or skipped the last one, the result would no longer
        // match.
        pairs[2 * (count - 1)] = -32768;
        std::vector<float> expected(count, 0.999969482421875f);
        expected[count - 1] = -1.52587890625e-05f;
        EXPECT_EQ(Convert<float>(kConvertS16x2AverageToF32, pairs, count), expected) << count;
    }

    std::vector<int16_t> frames;
    std::vector<float> seconds;
    for (int16_t i = 0; i < 9; ++i) {
        // The first value of each pair is negative and the second is not, so taking the wrong one
        // cannot go unnoticed. Nine pairs make two blocks of four and a tail of one.
        frames.insert(frames.end(), {int16_t(-1000 - i), int16_t(1000 * i)});
        seconds.push_back(1000 * i / 32768.0f);
    }
    EXPECT_EQ(Convert<float>(kConvertS16x2SecondToF32, frames, 9), seconds);
}

TEST(SampleConverters, SelectionByFeatures) {
    EXPECT_EQ(ChooseSampleConverterVariant(0), SampleConverterVariant::X87);
    EXPECT_EQ(ChooseSampleConverterVariant(CPU_MMX), SampleConverterVariant::X87);
    EXPECT_EQ(ChooseSampleConverterVariant(CPU_MMX | CPU_SSE), SampleConverterVariant::Sse);
    // The SSE2 bit does not count without the SSE bit.
    EXPECT_EQ(ChooseSampleConverterVariant(CPU_SSE2), SampleConverterVariant::X87);
    EXPECT_EQ(ChooseSampleConverterVariant(CPU_SSE | CPU_SSE2 | CPU_SSE3),
              SampleConverterVariant::Sse2);

    // Only entries 1 and 3 change with the processor.
    const SampleConverterSet& x87 = SampleConverterVariantTable(SampleConverterVariant::X87);
    for (SampleConverterVariant variant : kVariants) {
        const SampleConverterSet& table = SampleConverterVariantTable(variant);
        for (uint32_t i = 0; i < kSampleConverterCount; ++i) {
            if (i != kConvertS32x2ToF32x2 && i != kConvertS16x2ToF32x2) {
                EXPECT_EQ(table[i], x87[i]) << VariantName(variant) << " entry " << i;
            } else if (variant != SampleConverterVariant::X87) {
                EXPECT_NE(table[i], x87[i]) << VariantName(variant) << " entry " << i;
            }
        }
    }

    // This changes the table shared by the whole program. DspLibraryInit then has to replace it
    // with the choice for the real processor, which also leaves the right table in place for code
    // that runs later.
    SelectSampleConverters(CPU_SSE);
    EXPECT_EQ(SampleConverterTable, SampleConverterVariantTable(SampleConverterVariant::Sse));
    DspLibraryInit();
    EXPECT_EQ(SampleConverterTable,
              SampleConverterVariantTable(ChooseSampleConverterVariant(GetCpuFeatures())));
}

// The MMX-register variant must leave the x87 registers usable for the code that follows.
TEST(SampleConverters, SseVariantLeavesTheFpuStateEmpty) {
    // Ten values are five pairs, enough for the largest count below.
    const std::vector<int16_t> s16(10, 1234);
    const std::vector<int32_t> s32(10, 1234);
    std::vector<float> out(10);
    for (SampleConverter convert : {ConvertS16x2ToF32x2Sse, ConvertS32x2ToF32x2Sse}) {
        // These counts run the tail alone, one full block alone, and a block followed by a tail.
        for (uint32_t count : {1u, 4u, 5u}) {
            convert(out.data(),
                    convert == ConvertS16x2ToF32x2Sse ? static_cast<const void*>(s16.data())
                                                      : static_cast<const void*>(s32.data()),
                    count);
            // Read directly after the call, before other code could change the register tags.
            EXPECT_EQ(FpuRegistersInUse(), kNoFpuRegisterInUse) << count;
        }
    }
}

} // namespace
