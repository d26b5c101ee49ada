// The process-wide store of FFT lookup tables, shared by every transform of one length.
#pragma once

#include <cstdint>

// Transform lengths the tables and transforms accept: powers of two from 16 (the smallest the
// kernels' passes are built for) up to 2^27 (the largest whose buffer sizes, 28 N + 15 bytes in
// double precision, stay within 32 bits).
inline constexpr uint32_t kFftMinSize = 16;
inline constexpr uint32_t kFftMaxSize = 1u << 27;

constexpr bool IsFftSize(uint32_t n) {
    return n >= kFftMinSize && n <= kFftMaxSize && (n & (n - 1)) == 0;
}

// Tables for a transform length N (rev_b(i) is i with its low b bits reversed):
//   HalfBitReversal  N/2 u32:  2 rev_b(i), b = log2(N/2)
//   FullBitReversal  N u32:    2 rev_b(i), b = log2 N
//   Twiddle          N/2 pairs (-sin t, cos t), t = 2 pi k / N
//   Split            N/4 pairs (cos p, sin p), p = 2 pi rev_b(q) / N, b = log2(N/4)
// An acquire returns the first entry of the table of its kind for N, building it on the first
// request, and counts one more holder; it returns null for a length outside IsFftSize or when
// memory runs out, and then changes nothing. A release takes the same kind and N, drops one
// holder and frees the table with the last; a release without a table does nothing. Every
// operation may be called from any thread; a held table never changes.
class FftTableCache {
public:
    static const uint32_t* AcquireHalfBitReversal(uint32_t n);
    static void ReleaseHalfBitReversal(uint32_t n);
    static const uint32_t* AcquireFullBitReversal(uint32_t n);
    static void ReleaseFullBitReversal(uint32_t n);
    static const float* AcquireTwiddleF32(uint32_t n);
    static void ReleaseTwiddleF32(uint32_t n);
    static const double* AcquireTwiddleF64(uint32_t n);
    static void ReleaseTwiddleF64(uint32_t n);
    static const float* AcquireSplitF32(uint32_t n);
    static void ReleaseSplitF32(uint32_t n);
    static const double* AcquireSplitF64(uint32_t n);
    static void ReleaseSplitF64(uint32_t n);

    // The lock that every acquire and release takes for itself.
    static void EnterCacheLock();
    static void LeaveCacheLock();
};

// The trigonometric kinds of one working precision, for code written over float and double.
template <typename Real>
struct FftPrecisionTables;
template <>
struct FftPrecisionTables<float> {
    static constexpr auto AcquireTwiddle = FftTableCache::AcquireTwiddleF32;
    static constexpr auto ReleaseTwiddle = FftTableCache::ReleaseTwiddleF32;
    static constexpr auto AcquireSplit = FftTableCache::AcquireSplitF32;
    static constexpr auto ReleaseSplit = FftTableCache::ReleaseSplitF32;
};
template <>
struct FftPrecisionTables<double> {
    static constexpr auto AcquireTwiddle = FftTableCache::AcquireTwiddleF64;
    static constexpr auto ReleaseTwiddle = FftTableCache::ReleaseTwiddleF64;
    static constexpr auto AcquireSplit = FftTableCache::AcquireSplitF64;
    static constexpr auto ReleaseSplit = FftTableCache::ReleaseSplitF64;
};
