// Byte layouts of the records that cross between library and driver, and the sizes derived from
// them.
#include "include/K317API.h"
#include "include/K317Protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Pins the byte layout of the shared records. Two record sizes are checked at compile time, while
// StartParams is filled, copied to raw bytes and read back at fixed offsets. The rounding of
// stream buffer sizes and the fields of the interface GUID are checked against literal values, so
// a change in the headers shows up here.
static_assert(sizeof(DeviceConfig) == K317DeviceConfigSize);
static_assert(sizeof(CalibrationEntry) == K317CalibrationEntrySize);

// Builds the value byte by byte, so the result does not depend on the host's byte order: 04 03 02
// 01 gives 0x01020304. The top byte is cast before its shift because a byte of 0x80 or more would
// overflow a signed int. The caller must leave four readable bytes at the offset.
uint32_t Le32At(const uint8_t* bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

TEST(Records, StartParamsIsLittleEndianAndPacked) {
    StartParams params{};
    params.BytesPerSecond = 0x01020304;
    for (int i = 0; i < 5; ++i)
        params.ChannelHeader[i] = uint16_t(0x1110 + i);
    params.TuningWord = 0x19999999;
    params.PhaseShiftWord = 0xC0000000;
    params.CoefficientCount = 228;
    params.Coefficients[0] = 0x3FFFF;
    params.Coefficients[255] = 0x20000;
    uint8_t bytes[1050];
    // The sizes add up without padding: 4 + 5 * 2 + 4 + 4 + 4 + 256 * 4 = 1050. Coefficient 255
    // therefore starts at 26 + 255 * 4 = 1046.
    static_assert(sizeof bytes == sizeof params);
    std::memcpy(bytes, &params, sizeof bytes);

    EXPECT_EQ(Le32At(bytes, 0), 0x01020304u);
    EXPECT_EQ(bytes[0], 0x04);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bytes[4 + 2 * i] | bytes[5 + 2 * i] << 8, 0x1110 + i);
    EXPECT_EQ(Le32At(bytes, 14), 0x19999999u);
    EXPECT_EQ(Le32At(bytes, 18), 0xC0000000u);
    EXPECT_EQ(Le32At(bytes, 22), 228u);
    EXPECT_EQ(Le32At(bytes, 26), 0x3FFFFu);
    EXPECT_EQ(Le32At(bytes, 1046), 0x20000u);

    // The driver keeps bytes 4..21.
    const ChannelParams kept = K317ChannelParamsOf(params);
    // Five 2-byte header words and two 4-byte words make 18 bytes, which leaves out the byte rate
    // before them and the coefficients after them.
    uint8_t keptBytes[18];
    std::memcpy(keptBytes, &kept, sizeof keptBytes);
    EXPECT_EQ(std::memcmp(keptBytes, bytes + 4, sizeof keptBytes), 0);
}

// A sample takes bits / 4 bytes, and the total is rounded up to a multiple of 16384. For 12500
// samples of 32 bits, 100000 bytes need seven granules, which is 114688.
TEST(Records, StreamBufferSizes) {
    const struct {
        uint32_t samples;
        uint32_t bits;
        uint64_t bytes;
    } cases[] = {
        {0, 32, 0},
        {1, 32, 16384},                    // 8 bytes, still one whole granule
        {2048, 32, 16384},                 // exactly one granule
        {2049, 32, 32768},                 // one byte pair more
        {4096, 16, 16384},                 // 16-bit components: 4 bytes a sample
        {12500, 32, 114688},               // 100,000 bytes
        {4294967295u, 32, 34359738368ull}, // no 32-bit wrap
    };
    for (const auto& c : cases)
        EXPECT_EQ(K317StreamBufferBytes(c.samples, c.bits), c.bytes) << c.samples;
    // Both limits are whole granules: 2048 of them for true and 192 for false.
    EXPECT_EQ(K317MaxStreamRead(true), 33554432u);
    EXPECT_EQ(K317MaxStreamRead(false), 3145728u);
}

TEST(Records, InterfaceClassInitialiserMakesTheReceiversClass) {
    const GUID interfaceClass = K317_INTERFACE_CLASS_INIT;
    EXPECT_EQ(interfaceClass.Data1, 0xC2B898CDu);
    EXPECT_EQ(interfaceClass.Data2, 0x5376);
    EXPECT_EQ(interfaceClass.Data3, 0x4560);
    const uint8_t tail[8] = {0x99, 0xE7, 0x75, 0xE6, 0x0B, 0xEC, 0x19, 0x06};
    EXPECT_EQ(std::memcmp(interfaceClass.Data4, tail, 8), 0);
}

} // namespace
