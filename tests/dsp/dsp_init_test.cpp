/*
 * Checks the tables that the library's initialisation fills and the routines that copy a range
 * upwards within one buffer. The logarithm table is compared with long double values, entry by
 * entry, and the copies with memmove on an identical buffer.
 */
#include "dsp/copy_backward.h"
#include "dsp/dsp_init.h"
#include "dsp/dsp_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

TEST(DspTables, Log2TableHoldsRoundedLogarithms) {
    // Marks each entry with a value no result can have, so the checks prove that the
    // initialisation wrote it.
    std::fill(std::begin(Log2Table), std::end(Log2Table), -1.0f);
    DspLibraryInit();
    EXPECT_EQ(Log2Table[0], 0.0f);
    EXPECT_EQ(Log2Table[256], static_cast<float>(std::log2(1.5)));
    EXPECT_EQ(Log2Table[512], 1.0f);
    for (size_t i = 0; i < kLog2TableSize; ++i) {
        const long double exact = std::log2(1.0L + i / 512.0L);
        const float f = Log2Table[i];
        // Rounded once: no float lies closer to the exact value.
        EXPECT_LE(std::fabs(f - exact), std::fabs(std::nextafter(f, 2.0f) - exact)) << i;
        EXPECT_LE(std::fabs(f - exact), std::fabs(std::nextafter(f, -1.0f) - exact)) << i;
    }
}

TEST(DspTables, Log2DbScaleIsTenLog10Of2) {
    static_assert(Log2DbScale > 3.0102f && Log2DbScale < 3.0104f);
    EXPECT_EQ(Log2DbScale, static_cast<float>(10.0L * std::log10(2.0L)));
}

template <typename Element>
void CheckCopyBackward(void (*copy)(void*, const void*, size_t), size_t byteShift) {
    constexpr size_t kCount = 37;
    // The 16 spare bytes leave room for the largest shift in use, 12 bytes.
    std::vector<uint8_t> buffer(kCount * sizeof(Element) + 16);
    std::iota(buffer.begin(), buffer.end(), 1);
    std::vector<uint8_t> expected = buffer;
    std::memmove(expected.data() + byteShift, expected.data(), kCount * sizeof(Element));
    copy(buffer.data() + byteShift, buffer.data(), kCount);
    EXPECT_EQ(buffer, expected) << "shift " << byteShift;

    const std::vector<uint8_t> before = buffer;
    copy(buffer.data() + byteShift, buffer.data(), 0);
    EXPECT_EQ(buffer, before) << "a count of 0 copies nothing";
}

// Moving a range to a higher address in one buffer behaves like memmove.
TEST(CopyBackward, OverlappingMovesUpwardKeepEveryElement) {
    CheckCopyBackward<uint16_t>(CopyBackward16, 2);
    CheckCopyBackward<uint16_t>(CopyBackward16, 6);
    CheckCopyBackward<uint32_t>(CopyBackward32, 4);
    CheckCopyBackward<uint32_t>(CopyBackward32, 12);
    // A shift of 4 bytes is half an element, so source and destination elements overlap in part.
    CheckCopyBackward<uint64_t>(CopyBackward64, 4);
    CheckCopyBackward<uint64_t>(CopyBackward64, 8);
}

} // namespace
