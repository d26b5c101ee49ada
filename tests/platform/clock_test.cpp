// Clocks (real and injected), Sleep hooks.
#include <k317win32_test.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Checks the performance counter, tick count, local time and Sleep, first on the real clock and
// then with a manual clock or an injected tick source. A manual clock takes over while it is in
// scope; a tick source is put back with ResetClocks().
LONGLONG counter() {
    LARGE_INTEGER value;
    EXPECT_TRUE(QueryPerformanceCounter(&value));
    return value.QuadPart;
}

TEST(Clocks, RealSourcesRunForward) {
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    LONGLONG before = counter();
    DWORD ticks = GetTickCount();
    Sleep(5);
    // At 10,000,000 counts a second, 5 ms is 50,000 counts; the tick check allows one millisecond
    // less for rounding.
    EXPECT_GE(counter() - before, 5 * 10'000);
    EXPECT_GE(GetTickCount() - ticks, 4u);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
    EXPECT_LT(now.wMilliseconds, 1000);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(Clocks, ManualClockDrivesEverySourceUntilItGoes) {
    LONGLONG realBefore = counter();
    {
        SYSTEMTIME fixed{2031, 7, 2, 15, 23, 59, 58, 500};
        k317test::ManualClock clock(true, fixed);
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        EXPECT_EQ(frequency.QuadPart, k317test::ManualClock::kFrequency);
        LONGLONG start = counter();
        DWORD ticks = GetTickCount();
        EXPECT_EQ(counter(), start); // frozen until advanced
        clock.advanceMs(250);
        // 250 ms at 10,000 counts per millisecond; the later Sleep adds to it, giving 250 + 60,000
        // ticks.
        EXPECT_EQ(counter() - start, 2'500'000);
        EXPECT_EQ(GetTickCount() - ticks, 250u);
        Sleep(60'000); // advances instead of blocking
        EXPECT_EQ(GetTickCount() - ticks, 60'250u);
        SYSTEMTIME now;
        GetLocalTime(&now);
        EXPECT_EQ(now.wYear, 2031);
        EXPECT_EQ(now.wSecond, 58);
    }
    EXPECT_GE(counter(), realBefore); // real clock back
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_NE(now.wYear, 2031);
}

TEST(Clocks, TickCountSourceMayWrap) {
    DWORD value = 0xFFFFFFF0u;
    k317test::SetTickCountSource([&] { return value; });
    DWORD start = GetTickCount();
    // 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0x10 - 0xFFFFFFF0 is 0x20 again.
    value += 0x20;
    EXPECT_EQ(GetTickCount() - start, 0x20u); // unsigned difference across the wrap
    // Needed because the source refers to the local value.
    k317test::ResetClocks();
}

} // namespace
