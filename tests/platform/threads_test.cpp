// Threads: suspended start, exit codes, priorities, ids, self-waits, last error.
#include "scoped_handle.h"

#include <process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Exercises thread start, exit codes, ids and priorities, then the per-thread last error, critical
// sections and interlocked calls. Thread bodies are mostly lambdas in the test's own frame, passed
// by address, and their exit codes or captured variables carry findings back to the main thread.
// Events serve as gates that keep a thread running while the test looks at it. Some tests use
// std::thread instead, so the calls also run on threads that CreateThread did not start.
TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    auto body = [&]() -> DWORD {
        ran = true;
        return 42;
    };
    DWORD id = 0;
    ScopedHandle thread(CreateThread(
        nullptr, 0, [](void* b) -> DWORD { return (*static_cast<decltype(body)*>(b))(); }, &body,
        CREATE_SUSPENDED, &id));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // A thread that has not started yet reports the same code as a running one.
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
    // The result is the suspend count before the call: 1 here, and 0 for the finished thread
    // below. The priority set while suspended can still be read after the thread has ended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
}

TEST(Threads, ExitCodeIsStillActiveWhileRunning) {
    // Stays unset until the first exit code has been read, so the thread cannot have finished by
    // then, however it is scheduled.
    ScopedHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto body = [&]() -> DWORD { return WaitForSingleObject(release, INFINITE); };
    ScopedHandle thread(startThread(&body));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(release);
    WaitForSingleObject(thread, INFINITE);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
}

struct BeginArgs {
    // Atomic because the new thread writes it and the main thread reads it.
    std::atomic<unsigned> seenId{0};
};

unsigned __stdcall recordId(void* arg) {
    static_cast<BeginArgs*>(arg)->seenId = GetCurrentThreadId();
    return 5;
}

TEST(Threads, BeginThreadExReportsTheIdTheThreadSees) {
    BeginArgs args;
    unsigned id = 0;
    ScopedHandle thread(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, recordId, &args, 0, &id)));
    ASSERT_NE(thread.get(), nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Compared only after the wait, when the thread has certainly stored its id.
    EXPECT_EQ(args.seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 5u);
}

TEST(Threads, WaitingOnItsOwnHandleFailsInsteadOfDeadlocking) {
    HANDLE own = nullptr;
    auto body = [&]() -> DWORD {
        DWORD viaHandle = WaitForSingleObject(own, INFINITE);
        // Read straight away, because the next failing wait may replace it.
        DWORD viaHandleError = GetLastError();
        DWORD viaPseudo = WaitForSingleObject(GetCurrentThread(), INFINITE);
        // Waiting for all of several handles must be refused too. Only the failure is checked
        // here, not its error code.
        HANDLE both[] = {own, own};
        DWORD viaAll = WaitForMultipleObjects(2, both, TRUE, INFINITE);
        bool ok = viaHandle == WAIT_FAILED && viaHandleError == ERROR_POSSIBLE_DEADLOCK &&
                  viaPseudo == WAIT_FAILED && viaAll == WAIT_FAILED;
        return ok ? 0 : 1;
    };
    // Started suspended so that the handle is stored before the body reads it; a running thread
    // could see null.
    ScopedHandle thread(startThread(&body, CREATE_SUSPENDED));
    own = thread;
    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    // The main thread, which the stand-in did not start, is refused the same way.
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_POSSIBLE_DEADLOCK);
}

TEST(Threads, PriorityIsRecordedAndInvalidValuesRefused) {
    ScopedHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto body = [&]() -> DWORD { return WaitForSingleObject(release, INFINITE); };
    ScopedHandle thread(startThread(&body));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    // Named levels at both ends of the scale as well as near the middle; each must read back
    // unchanged.
    for (int priority : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_TIME_CRITICAL,
                         THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST}) {
        ASSERT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetThreadPriority(thread), priority);
    }
    // 3 and -3 lie just past the highest and lowest ordinary levels, 2 and -2, and 16 just past
    // time-critical, 15.
    for (int bad : {3, -3, 16, 100}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(thread, bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The last level accepted in the first loop survives the four refused calls.
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    SetEvent(release);
    WaitForSingleObject(thread, INFINITE);
}

TEST(Threads, LoweredPriorityIsAppliedToTheThread) {
    std::atomic<int> before{-100}, lowered{-100}, above{-100};
    // Runs on a thread of its own so that the nice value of the main thread is left alone. Each
    // reading is taken on the worker itself, because on Linux the nice value belongs to the thread
    // whose id is passed.
    std::thread worker([&] {
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
        lowered = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        above = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    worker.join();
    // The value expected below assumes a start at nice 0, where the lowest level gives 2. From any
    // other start the test is skipped.
    if (before != 0)
        GTEST_SKIP() << "the test runs at nice " << before;
    EXPECT_EQ(lowered, 2);
    EXPECT_GE(above, 0); // above normal is recorded, never applied
}

TEST(Threads, BadArgumentsFail) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Failure is all ones rather than 0, because 0 is a valid suspend count.
    EXPECT_EQ(ResumeThread(event), (DWORD)-1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Has its own error value, because 0 is the normal priority.
    EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The handle is valid here, so the error is about the null output pointer.
    EXPECT_FALSE(GetExitCodeThread(GetCurrentThread(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
}

TEST(Threads, ClosingTheHandleOfARunningThreadLetsItFinish) {
    ScopedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto body = [&]() -> DWORD { return SetEvent(done) ? 0 : 1; };
    // Holds the thread back until its handle has been closed, so that it must do its work with no
    // handle open.
    ScopedHandle gate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto gated = [&]() -> DWORD {
        WaitForSingleObject(gate, INFINITE);
        return body();
    };
    HANDLE thread = startThread(&gated);
    ASSERT_TRUE(CloseHandle(thread));
    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
}

TEST(Threads, ForeignThreadHandleSignalsWhenItEnds) {
    HANDLE handle = nullptr;
    ScopedHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread foreign([&] {
        // GetCurrentThread gives a pseudo-handle that means whichever thread uses it. Duplicating
        // it yields a real handle that the main thread can wait on.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        SetEvent(ready);
        WaitForSingleObject(release, INFINITE);
    });
    // Must come before the handle is read, because the foreign thread writes it just before
    // setting this event.
    WaitForSingleObject(ready, INFINITE);
    ScopedHandle thread(handle);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(release);
    // Waits before the join, so the signal has to come from the thread ending.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    foreign.join();
}

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    std::atomic<DWORD> seen{99};
    std::thread other([&] {
        // A new thread starts at 0 instead of inheriting 1234, and the 5 it sets does not reach
        // the main thread.
        seen = GetLastError();
        SetLastError(5);
    });
    other.join();
    EXPECT_EQ(seen.load(), 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 3000));
    EnterCriticalSection(&section);
    // Enters a second time on the owning thread, so two leaves are needed further down.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    std::atomic<int> tryResult{-1};
    std::thread other([&] { tryResult = TryEnterCriticalSection(&section); });
    other.join();
    EXPECT_EQ(tryResult, FALSE);
    SetLastError(0);
    std::thread stranger([&] {
        // A leave from a thread that is not the owner is refused. The shared result variable
        // carries the error code out, since the last error is per thread.
        LeaveCriticalSection(&section);
        tryResult = static_cast<int>(GetLastError());
    });
    stranger.join();
    EXPECT_EQ(tryResult, static_cast<int>(ERROR_NOT_OWNER));
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::thread after([&] {
        tryResult = TryEnterCriticalSection(&section);
        // Left only if it was entered, so that the section is free again before it is deleted.
        if (tryResult)
            LeaveCriticalSection(&section);
    });
    after.join();
    EXPECT_EQ(tryResult, TRUE);
    DeleteCriticalSection(&section);
}

TEST(CriticalSections, SerialiseIncrementsFromManyThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0; // deliberately not atomic: the section is what protects it
    auto work = [&]() -> DWORD {
        for (int i = 0; i < 20000; ++i) {
            EnterCriticalSection(&section);
            counter = counter + 1;
            LeaveCriticalSection(&section);
        }
        return 0;
    };
    // Returns after all the threads have ended, so the plain counter can be read and the section
    // deleted. One lost update would leave the total below 80000.
    runOnThreads(4, &work);
    EXPECT_EQ(counter, 4 * 20000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, OperationsAreAtomicAndReturnTheRightValues) {
    LONG value = 0;
    auto work = [&]() -> DWORD {
        for (int i = 0; i < 10000; ++i) {
            // Each round adds 1 + 2 - 1 = 2, so 4 threads of 10000 rounds end at 80000.
            InterlockedIncrement(&value);
            InterlockedExchangeAdd(&value, 2);
            InterlockedDecrement(&value);
        }
        return 0;
    };
    runOnThreads(4, &work);
    EXPECT_EQ(value, 4 * 10000 * 2);
    // The comparand 1 does not match, so nothing is stored and the current value comes back. The
    // next call matches, stores 7 and returns the old 80000.
    EXPECT_EQ(InterlockedCompareExchange(&value, 7, 1), 80000);
    EXPECT_EQ(InterlockedCompareExchange(&value, 7, 80000), 80000);
    EXPECT_EQ(InterlockedExchange(&value, 9), 7);
    int a, b;
    PVOID slot = &a;
    // The slot holds the other address, so this compare fails and leaves it for the plain exchange
    // below.
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, &b), &a);
    EXPECT_EQ(InterlockedExchangePointer(&slot, &b), &a);
    EXPECT_EQ(slot, &b);
}

} // namespace
