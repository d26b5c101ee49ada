/*
 * Checks a process-wide cache of FFT tables keyed by kind and length: callers acquire a table,
 * read it through the returned pointer and release it by length, not by pointer. The tests compare
 * table contents with directly computed sines, cosines and bit reversals, and count heap
 * allocations to show when a table is shared, built again or refused. The cache outlives each
 * test, so each one must balance its acquires and releases, or a later allocation count is off.
 * One static object keeps its tables until process exit.
 */
#include "dsp/fft_table_cache.h"

#include "dsp/fft_f32.h"

#include "tests/dsp_fft/support/fft_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Built before the cache is first used, so destroyed after anything built later: its releases
// at process exit must still find the cache alive (AddressSanitizer reports them otherwise).
TFFT_F32 g_lateHolder;

TEST(FftTableCacheTest, ReleasesAtProcessExitFindTheCache) {
    InitDspLibraryOnce();
    ASSERT_TRUE(g_lateHolder.SetSize(8192)); // a size whose tables no other test counts
    // The buffer holds 8192 interleaved complex values, and the real transform is given the same
    // one. The results are not looked at: the calls only have to succeed and leave the holder in
    // use until exit.
    const std::vector<float> in(2 * 8192, 1.0f);
    std::vector<float> out(8192);
    ASSERT_TRUE(g_lateHolder.TransformComplexPower(out.data(), in.data()));
    ASSERT_TRUE(g_lateHolder.TransformRealPower(out.data(), in.data()));
}

// Copies the entries into a vector so that gtest compares and prints them as a whole; the table
// must hold at least count entries.
template <typename Entry>
std::vector<Entry> Read(const Entry* table, size_t count) {
    return std::vector<Entry>(table, table + count);
}

TEST(FftTableCacheTest, ExamplesReadAsDocumented) {
    const uint32_t* half = FftTableCache::AcquireHalfBitReversal(16);
    ASSERT_NE(half, nullptr);
    // Entry i is twice the 3-bit reversal of i, since a complex value takes two array elements: i
    // = 3 is 011, reversed 110 = 6, doubled 12.
    EXPECT_EQ(Read(half, 8), (std::vector<uint32_t>{0, 8, 4, 12, 2, 10, 6, 14}));
    FftTableCache::ReleaseHalfBitReversal(16);

    // The twiddle pairs of N = 16 at even k are those of N = 8: (0, 1), (-r, r), (-1, 0), (-r, -r).
    const double r = std::sqrt(0.5);
    const double* twiddle = FftTableCache::AcquireTwiddleF64(16);
    ASSERT_NE(twiddle, nullptr);
    const double expectedTwiddle[] = {0, 1, -r, r, -1, 0, -r, -r};
    for (int i = 0; i < 8; ++i) {
        // Pair k of N = 8 is pair 2k of N = 16, which starts at element 4k. For i = 4 the index is
        // 8, the sine part of pair 4: -sin(pi / 2) = -1.
        EXPECT_NEAR(twiddle[(i / 2) * 4 + i % 2], expectedTwiddle[i], 1e-15) << i;
    }
    FftTableCache::ReleaseTwiddleF64(16);

    const float* split = FftTableCache::AcquireSplitF32(16);
    ASSERT_NE(split, nullptr);
    const double pi = std::numbers::pi;
    // The pairs are (cos, sin) of 2 pi rev(i) / 16 with rev the 2-bit reversal, so the angles come
    // in the order 0, pi/4, pi/8, 3 pi/8.
    const double expectedSplit[] = {
        1, 0, r, r, std::cos(pi / 8), std::sin(pi / 8), std::cos(3 * pi / 8), std::sin(3 * pi / 8)};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(split[i], expectedSplit[i], 1e-7) << i;
    }
    FftTableCache::ReleaseSplitF32(16);
}

// Every kind and size against its definition.
TEST(FftTableCacheTest, TablesMatchTheirDefinitionsForEverySize) {
    for (uint32_t n = 16; n <= (1u << 20); n *= 2) {
        SCOPED_TRACE(n);
        const uint32_t bits = Log2(n);
        const uint32_t* full = FftTableCache::AcquireFullBitReversal(n);
        const uint32_t* half = FftTableCache::AcquireHalfBitReversal(n);
        const float* twiddle32 = FftTableCache::AcquireTwiddleF32(n);
        const double* twiddle64 = FftTableCache::AcquireTwiddleF64(n);
        const float* split32 = FftTableCache::AcquireSplitF32(n);
        const double* split64 = FftTableCache::AcquireSplitF64(n);
        ASSERT_TRUE(full && half && twiddle32 && twiddle64 && split32 && split64);
        // Mismatches are counted and checked once per size, so that a broken table gives one
        // failure instead of up to a million.
        int wrong = 0;
        double twiddleError32 = 0, twiddleError64 = 0, splitError32 = 0, splitError64 = 0;
        for (uint32_t i = 0; i < n; ++i) {
            wrong += full[i] != 2 * ReverseBits(i, bits);
            // The half reversal has N/2 entries and the twiddles N/2 pairs; the guard keeps the
            // reads inside them. One bit fewer is reversed than for the full table.
            if (i < n / 2) {
                wrong += half[i] != 2 * ReverseBits(i, bits - 1);
                const double angle = 2 * std::numbers::pi * i / n;
                const double s = -std::sin(angle), c = std::cos(angle);
                twiddleError32 = std::max({twiddleError32, std::fabs(twiddle32[2 * i] - s),
                                           std::fabs(twiddle32[2 * i + 1] - c)});
                twiddleError64 = std::max({twiddleError64, std::fabs(twiddle64[2 * i] - s),
                                           std::fabs(twiddle64[2 * i + 1] - c)});
                // Both precisions come from one computation in double, rounded once.
                wrong += twiddle32[2 * i] != static_cast<float>(twiddle64[2 * i]) ||
                         twiddle32[2 * i + 1] != static_cast<float>(twiddle64[2 * i + 1]);
            }
            // The split table is shorter still, with N/4 pairs, and its angles are in bit-reversed
            // order, unlike the twiddles.
            if (i < n / 4) {
                const double angle = 2 * std::numbers::pi * ReverseBits(i, bits - 2) / n;
                const double c = std::cos(angle), s = std::sin(angle);
                splitError32 = std::max({splitError32, std::fabs(split32[2 * i] - c),
                                         std::fabs(split32[2 * i + 1] - s)});
                splitError64 = std::max({splitError64, std::fabs(split64[2 * i] - c),
                                         std::fabs(split64[2 * i + 1] - s)});
                wrong += split32[2 * i] != static_cast<float>(split64[2 * i]) ||
                         split32[2 * i + 1] != static_cast<float>(split64[2 * i + 1]);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_LE(twiddleError32, 1.5e-7);
        EXPECT_LE(splitError32, 1.5e-7);
        // Unlike the twiddle bound below, this one does not grow with N: it stays under two double
        // epsilons even at 2^20.
        EXPECT_LE(splitError64, 4e-16);
        // The twiddle angle is a running sum: its error grows with the number of steps.
        EXPECT_LE(twiddleError64, 1e-16 * n);
        FftTableCache::ReleaseFullBitReversal(n);
        FftTableCache::ReleaseHalfBitReversal(n);
        FftTableCache::ReleaseTwiddleF32(n);
        FftTableCache::ReleaseTwiddleF64(n);
        FftTableCache::ReleaseSplitF32(n);
        FftTableCache::ReleaseSplitF64(n);
    }
}

TEST(FftTableCacheTest, HoldersShareOneTableUntilTheLastRelease) {
    CountingAllocator heap;
    const uint32_t* first = FftTableCache::AcquireFullBitReversal(128);
    // The second acquire must only add a holder. The count of 1 also relies on nobody holding the
    // table of 128 before this test.
    const uint32_t* second = FftTableCache::AcquireFullBitReversal(128);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(heap.Count(), 1);

    FftTableCache::ReleaseFullBitReversal(128);
    // For N = 128 seven bits are reversed, so index 1 becomes 64, then is doubled.
    EXPECT_EQ(second[1], 2 * 64u); // still held: readable and unchanged
    EXPECT_EQ(FftTableCache::AcquireFullBitReversal(128), second);
    EXPECT_EQ(heap.Count(), 1);
    // Three acquires and one release so far: these two bring the holders to zero.
    FftTableCache::ReleaseFullBitReversal(128);
    FftTableCache::ReleaseFullBitReversal(128);

    // The last holder freed it: the next acquire builds a new block.
    const uint32_t* fresh = FftTableCache::AcquireFullBitReversal(128);
    ASSERT_NE(fresh, nullptr);
    // The count, not the address, proves the rebuild, because the heap may hand out the same block
    // again.
    EXPECT_EQ(heap.Count(), 2);
    EXPECT_EQ(fresh[1], 2 * 64u);
    FftTableCache::ReleaseFullBitReversal(128);
}

TEST(FftTableCacheTest, KindsAndSizesAreIndependent) {
    CountingAllocator heap;
    const float* single = FftTableCache::AcquireTwiddleF32(256);
    const double* twin = FftTableCache::AcquireTwiddleF64(256);
    const double* other = FftTableCache::AcquireTwiddleF64(512);
    ASSERT_TRUE(single && twin && other);
    // Kind and length both select the table: the same length in two precisions, or the same
    // precision in two lengths, takes separate blocks.
    EXPECT_EQ(heap.Count(), 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(twin) % 8, 0u); // doubles stay aligned

    FftTableCache::ReleaseTwiddleF32(256);
    // Releases without a table, of any kind or size, change nothing.
    FftTableCache::ReleaseTwiddleF32(256);
    FftTableCache::ReleaseTwiddleF64(1024);
    FftTableCache::ReleaseSplitF64(256);
    FftTableCache::ReleaseHalfBitReversal(256);
    FftTableCache::ReleaseFullBitReversal(7);

    // Element 3 is the cosine of pair 1. Reading it after the stray releases shows that none of
    // them freed this table.
    EXPECT_EQ(twin[3], std::cos(2 * std::numbers::pi / 256));
    EXPECT_EQ(FftTableCache::AcquireTwiddleF64(256), twin);
    EXPECT_EQ(FftTableCache::AcquireTwiddleF64(512), other);
    EXPECT_EQ(heap.Count(), 3);
    // Two releases each, for the acquire at the top and the one just above.
    FftTableCache::ReleaseTwiddleF64(256);
    FftTableCache::ReleaseTwiddleF64(256);
    FftTableCache::ReleaseTwiddleF64(512);
    FftTableCache::ReleaseTwiddleF64(512);
}

TEST(FftTableCacheTest, FailedAllocationLeavesNoEntry) {
    // With 0 the allocations fail until Allow() is called.
    CountingAllocator heap(0);
    EXPECT_EQ(FftTableCache::AcquireSplitF64(64), nullptr);
    EXPECT_EQ(FftTableCache::AcquireHalfBitReversal(64), nullptr);
    heap.Allow();
    // The failed attempts counted no holder: one acquire and one release free the table again.
    const double* split = FftTableCache::AcquireSplitF64(64);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split[0], 1.0);
    FftTableCache::ReleaseSplitF64(64);
    const int before = heap.Count();
    ASSERT_NE(FftTableCache::AcquireSplitF64(64), nullptr);
    // A holder left over from the failed attempts would have kept the table alive through the
    // release, and this acquire would not have allocated.
    EXPECT_EQ(heap.Count(), before + 1);
    FftTableCache::ReleaseSplitF64(64);
}

TEST(FftTableCacheTest, LengthsOutsideTheBuildersRangeAreRefusedWithoutBuilding) {
    CountingAllocator heap;
    // Too short, not a power of two, or too long: 2^20 is accepted elsewhere in these tests, 2^28
    // is not.
    for (uint32_t n : {0u, 1u, 2u, 4u, 8u, 12u, 24u, 100u, 1u << 28, 1u << 31, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(FftTableCache::AcquireHalfBitReversal(n), nullptr);
        EXPECT_EQ(FftTableCache::AcquireFullBitReversal(n), nullptr);
        EXPECT_EQ(FftTableCache::AcquireTwiddleF32(n), nullptr);
        EXPECT_EQ(FftTableCache::AcquireTwiddleF64(n), nullptr);
        EXPECT_EQ(FftTableCache::AcquireSplitF32(n), nullptr);
        EXPECT_EQ(FftTableCache::AcquireSplitF64(n), nullptr);
    }
    // The refusal comes before any allocation. Nothing is released, since a null result leaves no
    // holder.
    EXPECT_EQ(heap.Count(), 0);
}

} // namespace
