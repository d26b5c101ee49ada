// Time: the performance counter, tick count and local time (each replaceable by tests), and
// Sleep/SwitchToThread.
#include <k317win32_test.h>
#include <windows.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr LONGLONG kRealFrequency = 10'000'000; // 100 ns ticks

// One replaceable source; the real one runs while `hooked` is false.
template <class F>
class Source {
public:
    // Stores a hook, or removes it when given an empty function. The flag is written under the
    // same lock as the pointer, so concurrent setters leave the two in agreement.
    void set(F function) {
        std::lock_guard lock(mutex_);
        function_ = function ? std::make_shared<const F>(std::move(function)) : nullptr;
        hooked_.store(function_ != nullptr, std::memory_order_release);
    }
    // Hands out shared ownership, so the caller runs the hook outside the lock and the function
    // outlives a replacement made meanwhile. The flag spares the normal path the mutex. A hook
    // removed between the two checks yields null, which callers take as "use the real clock".
    std::shared_ptr<const F> get() {
        if (!hooked_.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard lock(mutex_);
        return function_;
    }

private:
    std::atomic<bool> hooked_{false};
    std::mutex mutex_;
    std::shared_ptr<const F> function_;
};

struct Clocks {
    Source<std::function<LONGLONG()>> counter;
    std::atomic<LONGLONG> counterFrequency{kRealFrequency};
    Source<std::function<DWORD()>> ticks;
    Source<std::function<SYSTEMTIME()>> localTime;
    Source<std::function<void(DWORD)>> sleep;
};

Clocks& clocks() {
    static Clocks* instance = new Clocks; // used until the very end of the process
    return *instance;
}

timespec now(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts;
}

} // namespace

void k317test::SetPerformanceCounterSource(std::function<LONGLONG()> counter, LONGLONG frequency) {
    // The emptiness test has to come before the move below. Without a counter the frequency
    // argument is ignored, which is why ResetClocks can pass 0.
    clocks().counterFrequency = counter ? frequency : kRealFrequency;
    clocks().counter.set(std::move(counter));
}

void k317test::SetTickCountSource(std::function<DWORD()> ticks) {
    clocks().ticks.set(std::move(ticks));
}

void k317test::SetLocalTimeSource(std::function<SYSTEMTIME()> now) {
    clocks().localTime.set(std::move(now));
}

void k317test::SetSleepHook(std::function<void(DWORD)> sleep) {
    clocks().sleep.set(std::move(sleep));
}

void k317test::ResetClocks() {
    SetPerformanceCounterSource(nullptr, 0);
    SetTickCountSource(nullptr);
    SetLocalTimeSource(nullptr);
    SetSleepHook(nullptr);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (auto hook = clocks().counter.get()) {
        lpPerformanceCount->QuadPart = (*hook)();
    } else {
        timespec ts = now(CLOCK_MONOTONIC);
        // Whole seconds and nanoseconds are both turned into 100 ns ticks: 2 s and 500 ns give
        // 20,000,005.
        lpPerformanceCount->QuadPart = LONGLONG{ts.tv_sec} * kRealFrequency + ts.tv_nsec / 100;
    }
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = clocks().counterFrequency.load();
    return TRUE;
}

DWORD WINAPI GetTickCount(void) {
    if (auto hook = clocks().ticks.get())
        return (*hook)();
    timespec ts = now(CLOCK_MONOTONIC);
    // The sum is made in 64 bits and then cut to 32, so the count wraps to 0 after 2^32 ms, about
    // 49.7 days. 2 s and 3,500,000 ns give 2003.
    return static_cast<DWORD>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime)
        return;
    if (auto hook = clocks().localTime.get()) {
        *lpSystemTime = (*hook)();
        return;
    }
    // One reading supplies both the calendar fields and the milliseconds, so they can't straddle a
    // second. tm counts years from 1900 and months from 0, hence the offsets below: 124 and 0
    // become 2024 and 1.
    timespec ts = now(CLOCK_REALTIME);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    *lpSystemTime = SYSTEMTIME{
        static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
        static_cast<WORD>(local.tm_wday),        static_cast<WORD>(local.tm_mday),
        static_cast<WORD>(local.tm_hour),        static_cast<WORD>(local.tm_min),
        static_cast<WORD>(local.tm_sec),         static_cast<WORD>(ts.tv_nsec / 1'000'000)};
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    // The hook is asked first, so it also receives 0 and INFINITE.
    if (auto hook = clocks().sleep.get()) {
        (*hook)(dwMilliseconds);
        return;
    }
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    // INFINITE must be caught before the conversion, which would turn it into a finite sleep.
    // pause returns after a signal handler has run, hence the loop.
    if (dwMilliseconds == INFINITE) {
        for (;;)
            pause();
    }
    // 1500 ms becomes 1 s and 500,000,000 ns, which keeps tv_nsec below the one second that
    // nanosleep demands.
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000),
                static_cast<long>(dwMilliseconds % 1000) * 1'000'000};
    // When a signal interrupts it, nanosleep writes the time left back into ts, so the loop sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

BOOL WINAPI SwitchToThread(void) {
    sched_yield();
    return TRUE;
}
