// WaitForMultipleObjects: wait-any order, wait-all atomicity, time-outs, mixed kinds, limits.
#include "scoped_handle.h"

#include <k317win32_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds small sets of kernel objects, waits on them with WaitForMultipleObjects or
// WaitForSingleObject, and judges the result by the returned index and by what later waits still
// find signalled. Zero or short time-outs probe state without hanging, while INFINITE is used
// where the test expects an object to be signalled or the call to fail at once. Tests that need a
// second thread pass the address of a local lambda to startThread, so they wait for that thread
// before the lambda and the captured handles go out of scope.
TEST(WaitAny, ReturnsLowestSignalledIndexAndConsumesOnlyThatOne) {
    ScopedHandle a(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle b(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle c(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE events[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    // Index 1 stays unsignalled here, so the next two waits must return 0 and then skip to 2. This
    // shows that the scan starts at the front again on each call.
    SetEvent(a);
    SetEvent(c);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
}

// The semaphore starts at 0 and the stop event is never set, so the first wait can end only by its
// 20 ms time-out. Afterwards the one release makes index 1 the only possible result.
TEST(WaitAny, WakesWhenAnotherThreadSignalsAndTimesOutOtherwise) {
    ScopedHandle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle data(CreateSemaphoreA(nullptr, 0, 8, nullptr));
    HANDLE objects[] = {stop, data};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 20), WAIT_TIMEOUT);
    auto signaller = [&]() -> DWORD { return ReleaseSemaphore(data, 1, nullptr) ? 0 : 1; };
    ScopedHandle thread(startThread(&signaller));
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // The signaller uses the semaphore through a reference, so the thread must have ended before
    // the handles are closed.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
}

TEST(WaitAll, TakesNothingUntilEveryObjectIsSignalled) {
    ScopedHandle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, nullptr));
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle gate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE objects[] = {event, semaphore, mutex, gate};
    // Three of the four objects are ready and only the gate is not, so a wait that took objects
    // one by one would already have consumed some of them.
    EXPECT_EQ(WaitForMultipleObjects(4, objects, TRUE, 10), WAIT_TIMEOUT);
    // The failed wait left the auto-reset event and the semaphore count alone, and the mutex free.
    auto probe = [&]() -> DWORD {
        // The probe runs on another thread because a mutex can be taken again by its owner. From
        // this thread the wait would succeed even if the mutex had wrongly been kept.
        HANDLE first[] = {event, semaphore, mutex};
        DWORD r = WaitForMultipleObjects(3, first, TRUE, 0);
        // Undoes what the probing wait took, so that the final wait-all finds the event, the
        // semaphore and the mutex ready again.
        ReleaseMutex(mutex);
        SetEvent(event);
        ReleaseSemaphore(semaphore, 1, nullptr);
        return r;
    };
    ScopedHandle prober(startThread(&probe));
    ASSERT_EQ(WaitForSingleObject(prober, INFINITE), WAIT_OBJECT_0);
    // Starts at a value other than WAIT_OBJECT_0, which is 0, so a failed GetExitCodeThread cannot
    // pass for success.
    DWORD probed = 99;
    GetExitCodeThread(prober, &probed);
    EXPECT_EQ(probed, WAIT_OBJECT_0);

    SetEvent(gate);
    EXPECT_EQ(WaitForMultipleObjects(4, objects, TRUE, INFINITE), WAIT_OBJECT_0);
    // The successful wait-all reset the auto-reset event and brought the semaphore from 1 to 0, so
    // both now time out.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex)); // owned by this thread now
}

TEST(WaitAll, CompletesWhenTheLastObjectIsSignalledByAnotherThread) {
    ScopedHandle a(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    ScopedHandle b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE objects[] = {a, b};
    auto signaller = [&]() -> DWORD {
        // Holds the signal back until a waiter shows on b, so the wait-all has to be completed by
        // SetEvent and does not find both events ready on entry.
        while (k317test::WaiterCount(b) == 0)
            SwitchToThread();
        return SetEvent(b) ? 0 : 1;
    };
    ScopedHandle thread(startThread(&signaller));
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, INFINITE), WAIT_OBJECT_0);
    WaitForSingleObject(thread, INFINITE);
}

TEST(Waits, ThreadHandlesSignalWhenTheThreadEnds) {
    ScopedHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto body = [&]() -> DWORD {
        return WaitForSingleObject(release, INFINITE) == WAIT_OBJECT_0 ? 7 : 0;
    };
    ScopedHandle thread(startThread(&body));
    ScopedHandle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE objects[] = {never, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 10), WAIT_TIMEOUT);
    SetEvent(release);
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // A finished thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
}

TEST(Waits, SixtyFourHandlesAreTheLimit) {
    // One handle more than the limit of 64. The vector owns the events, and raw only borrows their
    // handles for the calls.
    std::vector<ScopedHandle> events(MAXIMUM_WAIT_OBJECTS + 1);
    std::vector<HANDLE> raw;
    for (auto& e : events) {
        e.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        raw.push_back(e);
    }
    SetEvent(raw[63]);
    EXPECT_EQ(WaitForMultipleObjects(64, raw.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    // Cleared first, so the error checked below must come from the failing call.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(65, raw.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Waits, BadArgumentsFailWithoutWaiting) {
    ScopedHandle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle other(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Kept as a plain HANDLE because it is closed by hand on the next line, and a ScopedHandle
    // would close it a second time.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    HANDLE duplicate = nullptr;
    DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    ScopedHandle dup(duplicate);
    HANDLE withClosed[] = {other, closed};
    // Two different handle values for one event, so the wait-all refusal has to compare objects
    // and not just handle values.
    HANDLE sameTwice[] = {event, dup};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {"no handles", 0, withClosed, FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 2, nullptr, FALSE, ERROR_NOACCESS},
        {"closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {"same object twice in wait-all", 2, sameTwice, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // With INFINITE, a bad argument that was accepted could block the test, so the failure
        // must come before any waiting.
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, INFINITE), WAIT_FAILED)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    // The same auto-reset event twice is fine in wait-any, and nothing was consumed above.
    EXPECT_EQ(WaitForMultipleObjects(2, sameTwice, FALSE, 0), WAIT_OBJECT_0);
}

} // namespace
