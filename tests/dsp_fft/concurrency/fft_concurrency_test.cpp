// The table cache and the spectrum objects used from several threads at once.
#include "dsp/fft_f32.h"
#include "dsp/fft_table_cache.h"

#include "tests/dsp_fft/support/fft_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

// Threads acquire and release overlapping kinds and sizes; every table they see is complete,
// and once all have let go the cache holds nothing.
TEST(FftConcurrencyTest, ConcurrentAcquiresShareCompleteTables) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 200; ++round) {
                const uint32_t n = 16u << ((t + round) % 5);
                const uint32_t* full = FftTableCache::AcquireFullBitReversal(n);
                const float* twiddle = FftTableCache::AcquireTwiddleF32(n);
                if (!full || !twiddle) {
                    ++wrong;
                    continue;
                }
                wrong += full[n - 1] != 2 * (n - 1) || full[1] != n || twiddle[1] != 1.0f ||
                         std::fabs(twiddle[n / 2] + 1.0f) > 1e-6f; // pair N/4 is (-1, 0)
                FftTableCache::ReleaseTwiddleF32(n);
                FftTableCache::ReleaseFullBitReversal(n);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);

    CountingAllocator heap;
    for (uint32_t n = 16; n <= 256; n *= 2) {
        ASSERT_NE(FftTableCache::AcquireFullBitReversal(n), nullptr);
        FftTableCache::ReleaseFullBitReversal(n);
    }
    EXPECT_EQ(heap.Count(), 5); // every table was freed by its last holder
}

TEST(FftConcurrencyTest, CacheLockHoldsOffOtherThreads) {
    std::atomic<bool> acquired{false};
    FftTableCache::EnterCacheLock();
    // The lock is recursive for its owner.
    const uint32_t* own = FftTableCache::AcquireHalfBitReversal(32);
    std::thread other([&acquired] {
        FftTableCache::AcquireHalfBitReversal(32);
        acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired);
    FftTableCache::LeaveCacheLock();
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_NE(own, nullptr);
    FftTableCache::ReleaseHalfBitReversal(32);
    FftTableCache::ReleaseHalfBitReversal(32);
}

// Objects of one size share their tables while each thread transforms its own blocks.
TEST(FftConcurrencyTest, ObjectsOnSeveralThreadsAgreeWithOneThread) {
    InitDspLibraryOnce();
    std::vector<float> block(2 * 1024);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.91 * i));
    }
    std::vector<float> expectedComplex(1024), expectedReal(512);
    {
        TFFT_F32 fft;
        ASSERT_TRUE(fft.SetSize(1024));
        ASSERT_TRUE(fft.TransformComplexPower(expectedComplex.data(), block.data()));
        ASSERT_TRUE(fft.TransformRealDb(expectedReal.data(), block.data()));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto* fft = new TFFT_F32;
            fft->SetSize(1024);
            std::vector<float> complexOut(1024), realOut(512);
            for (int round = 0; round < 20; ++round) {
                fft->TransformComplexPower(complexOut.data(), block.data());
                fft->TransformRealDb(realOut.data(), block.data());
                mismatches += complexOut != expectedComplex || realOut != expectedReal;
            }
            fft->Release();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
