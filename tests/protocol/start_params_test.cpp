// The channel tables and the stream start block built from them. StartParams is packed, so its
// fields are compared as values, never bound to references.
#include "engine/device/ddc_type_table.h"
#include "engine/transport/channel_tables.h"
#include "engine/transport/start_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Checks the per-type header and coefficient tables, then the start block that BuildStartParams
// makes from them. EveryServedType supplies the channel and type pairs for the tests that sweep
// the tables, while literal rows pin chosen entries. FindChannelRow serves as the reference for
// the build test, so its own results are first checked against written-out values. Pairs outside
// the served ranges must be refused by both functions.
struct Served {
    uint32_t channel;
    uint32_t type;
};

// Channel 1 serves types 0 to 23 and channel 0 serves 19 to 32, which makes 38 pairs. Types 19 to
// 23 appear once for each channel.
std::vector<Served> EveryServedType() {
    std::vector<Served> served;
    for (uint32_t type = 0; type < 24; ++type)
        served.push_back({1, type});
    for (uint32_t type = 19; type < 33; ++type)
        served.push_back({0, type});
    return served;
}

// Moves bit 17 into the sign position and shifts back, relying on an arithmetic right shift.
// 0x3FFFF gives -1 and 0x20000 gives -131072. Bits above 17 are lost, so the caller checks them
// separately.
int32_t SignExtend18(uint32_t value) {
    return static_cast<int32_t>(value << 14) >> 14;
}

// In the channel 1 rows the count is half the last header word, as 0x01C8 is 456 and gives 228. In
// the channel 0 rows it is the last word itself, 0x00F0 giving 240, except for type 32, where
// 0x003C is 60 and is doubled to 120.
TEST(ChannelTables, HeaderRowsAndCoefficientCounts) {
    const struct {
        uint32_t channel;
        uint32_t type;
        std::array<uint16_t, 5> header;
        uint32_t count;
    } cases[] = {
        {1, 0, {0x0011, 0x0FC8, 0x0F40, 0x04A0, 0x01C8}, 228},
        {1, 1, {0x0011, 0x0FC8, 0x0C28, 0x04C8, 0x01C8}, 228},
        {1, 2, {0x0011, 0x0FC8, 0x0C28, 0x04A0, 0x01C8}, 228},
        {1, 3, {0x0011, 0x0FC8, 0x0F40, 0x0350, 0x0128}, 148},
        {1, 8, {0x0011, 0x0FC8, 0x0C28, 0x0228, 0x0094}, 74},
        {1, 14, {0x0011, 0x0720, 0x0A20, 0x0350, 0x0128}, 148},
        {1, 18, {0x0011, 0x0001, 0x0E30, 0x0350, 0x00C4}, 98},
        {1, 21, {0x0011, 0x0001, 0x0E30, 0x0228, 0x0060}, 48},
        {1, 23, {0x0001, 0x0001, 0x0B20, 0x0228, 0x0094}, 74},
        {0, 19, {0x0011, 0x0001, 0x0C28, 0x0350, 0x00F0}, 240},
        {0, 24, {0x0001, 0x0001, 0x0510, 0x0340, 0x00CC}, 204},
        {0, 31, {0x0001, 0x0001, 0x0001, 0x0118, 0x003C}, 60},
        {0, 32, {0x0001, 0x0001, 0x0001, 0x2128, 0x003C}, 120}, // factor 2 from word 3
    };
    for (const auto& c : cases) {
        ChannelRow row;
        ASSERT_TRUE(FindChannelRow(c.channel, c.type, row)) << c.channel << "/" << c.type;
        EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), row.Header))
            << c.channel << "/" << c.type;
        EXPECT_EQ(row.CoefficientCount, c.count) << c.channel << "/" << c.type;
    }
    ChannelRow row;
    // The types just outside each range are tried, then channel 2 with type 20, which both real
    // channels serve, so that only the channel can cause the refusal.
    for (Served outside : {Served{1, 24}, Served{0, 18}, Served{0, 33}, Served{2, 20}})
        EXPECT_FALSE(FindChannelRow(outside.channel, outside.type, row))
            << outside.channel << "/" << outside.type;
}

// Each row is an 18-bit low-pass response: its used part peaks at the centre, a channel 0 row is
// symmetric in itself, the entries past the count are 0, and the gain at DC is positive.
TEST(ChannelTables, CoefficientRowsAreCentredLowPassResponses) {
    for (const Served& s : EveryServedType()) {
        SCOPED_TRACE(testing::Message() << "channel " << s.channel << " type " << s.type);
        ChannelRow row;
        ASSERT_TRUE(FindChannelRow(s.channel, s.type, row));
        // The stored row is longer than or equal to its used part, and its length differs by
        // channel. The zero check below needs the stored length.
        const uint32_t rowLength = s.channel == 1 ? kCoefficientRow1 : kCoefficientRow0;
        ASSERT_LE(row.CoefficientCount, rowLength);
        // StartParams has room for 256 coefficients, so a larger count would not fit the block.
        ASSERT_LE(row.CoefficientCount, 256u);
        const int32_t* c = row.Coefficients;
        const uint32_t n = row.CoefficientCount;
        int64_t dc = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // The limits of a signed 18-bit number, -2^17 and 2^17 - 1. A value outside them would
            // be damaged when masked for the start block.
            EXPECT_GE(c[i], -131072);
            EXPECT_LE(c[i], 131071);
            dc += c[i];
        }
        for (uint32_t i = n; i < rowLength; ++i)
            EXPECT_EQ(c[i], 0) << i;
        EXPECT_GT(dc, 0);
        // A channel 1 row rises to its peak at the last used entry, index 227 for type 0. A
        // channel 0 row has two equal middle entries, and this is the first, index 119 of 240.
        const uint32_t centre = s.channel == 1 ? n - 1 : n / 2 - 1;
        EXPECT_EQ(*std::max_element(c, c + n), c[centre]);
        if (s.channel == 0) {
            for (uint32_t i = 0; i < n / 2; ++i)
                EXPECT_EQ(c[i], c[n - 1 - i]) << i;
        }
    }
}

// Reads the tables directly, without FindChannelRow, and compares entries at the start and around
// the peak, where a shifted or swapped row would show.
TEST(ChannelTables, TellingRows) {
    const int32_t* type0 = CoefficientTable1[0];
    EXPECT_EQ(std::vector<int32_t>(type0, type0 + 3), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(std::vector<int32_t>(type0 + 224, type0 + 228),
              (std::vector<int32_t>{89674, 91414, 92585, 93174}));
    const int32_t* type19 = CoefficientTable0[0];
    EXPECT_EQ(std::vector<int32_t>(type19, type19 + 6), (std::vector<int32_t>{1, 1, 0, 0, 0, -1}));
    EXPECT_EQ(type19[119], 116122);
    EXPECT_EQ(type19[120], 116122);
    // CoefficientTable0 begins at type 19, so type 32 is row 13.
    const int32_t* type32 = CoefficientTable0[32 - 19];
    EXPECT_EQ(std::vector<int32_t>(type32, type32 + 6),
              (std::vector<int32_t>{0, -2, -7, -4, 17, 40}));
}

TEST(StartParamsBuild, EveryServedTypeFromItsRows) {
    for (const Served& s : EveryServedType()) {
        SCOPED_TRACE(testing::Message() << "channel " << s.channel << " type " << s.type);
        const uint32_t bits = DDCTypeTable[s.type].BitsPerSample;
        StartParams params;
        // Fills the block with a non-zero pattern first, so a field or unused coefficient that the
        // build fails to write is noticed.
        std::fill_n(reinterpret_cast<uint8_t*>(&params), sizeof params, 0xA5);
        ASSERT_TRUE(BuildStartParams(s.channel, s.type, bits, 0x12345678, 0x9ABCDEF0, params));
        ChannelRow row;
        ASSERT_TRUE(FindChannelRow(s.channel, s.type, row));
        // A sample has two components of bits / 8 bytes each, which makes bits / 4 bytes in all.
        EXPECT_EQ(uint32_t{params.BytesPerSecond}, DDCTypeTable[s.type].SampleRate * (bits / 4));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(uint16_t{params.ChannelHeader[i]}, row.Header[i]) << i;
        EXPECT_EQ(uint32_t{params.TuningWord}, 0x12345678u);
        EXPECT_EQ(uint32_t{params.PhaseShiftWord}, 0x9ABCDEF0u);
        EXPECT_EQ(uint32_t{params.CoefficientCount}, row.CoefficientCount);
        for (uint32_t i = 0; i < 256; ++i) {
            if (i < row.CoefficientCount) {
                // Only the low 18 bits may be set. This has to be checked apart from the value,
                // because SignExtend18 discards the upper bits.
                EXPECT_EQ(params.Coefficients[i] & ~0x3FFFFu, 0u) << i;
                EXPECT_EQ(SignExtend18(params.Coefficients[i]), row.Coefficients[i]) << i;
            } else {
                // Slots past the count must be cleared by the build itself, since they held 0xA5
                // bytes before it.
                EXPECT_EQ(uint32_t{params.Coefficients[i]}, 0u) << i;
            }
        }
    }
}

TEST(StartParamsBuild, ByteRatesMasksAndRefusals) {
    StartParams params;
    ASSERT_TRUE(BuildStartParams(1, 0, 32, 0, 0, params));
    EXPECT_EQ(uint32_t{params.BytesPerSecond}, 200000u);   // 25,000 samples of 8 bytes
    EXPECT_EQ(uint32_t{params.Coefficients[0]}, 0x3FFFFu); // -1 in 18 bits
    // Type 32 again gives a 4-byte sample here, as bits / 4 is 16 / 4, against 8 bytes in the
    // 32-bit calls.
    ASSERT_TRUE(BuildStartParams(0, 32, 16, 0, 0, params));
    EXPECT_EQ(uint32_t{params.BytesPerSecond}, 160000000u); // 40 MHz of 4-byte samples
    // The wire format may differ from the type's own bits; the largest rate still fits 32 bits.
    ASSERT_TRUE(BuildStartParams(0, 32, 32, 0, 0, params));
    EXPECT_EQ(uint32_t{params.BytesPerSecond}, 320000000u);
    ASSERT_TRUE(BuildStartParams(1, 21, 32, 0, 0, params));
    EXPECT_EQ(uint32_t{params.BytesPerSecond}, 26666664u); // 3,333,333 samples of 8 bytes

    // Keeps the last good block to show that a refused build leaves its output alone. The refused
    // calls pass 1 for both words where the block holds 0, so even a partial write would change
    // it.
    const StartParams untouched = params;
    for (Served outside : {Served{1, 24}, Served{0, 18}, Served{0, 33}, Served{2, 0}}) {
        EXPECT_FALSE(BuildStartParams(outside.channel, outside.type, 32, 1, 1, params));
        // Comparing raw bytes is valid because the struct is packed and has no padding with
        // undefined content.
        EXPECT_EQ(std::memcmp(&params, &untouched, sizeof params), 0);
    }
}

} // namespace
