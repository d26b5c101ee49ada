// Helpers shared by the kernel-side tests.
#pragma once

#include <k317kernel_test.h>
#include <wdm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Waits (in real time, briefly) until `count` threads are blocked in kernel waits.
inline bool waitForBlockedWaiters(size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (k317kernel::BlockedWaiters() < count) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Relative kernel time-outs, in 100 ns units.
inline LARGE_INTEGER relativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10'000;
    return t;
}

// Death tests re-run the binary for the one test: safe with the kernel's worker threads.
class KernelDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
