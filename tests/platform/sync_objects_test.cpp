// Events, semaphores, mutexes, named objects and handle lifetime.
#include "scoped_handle.h"

#include <k317win32_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Exercises events, semaphores, mutexes, named objects and handle lifetime through the Win32
// calls, with real threads where blocking matters. The tests share the zero-timeout wait below,
// which tells whether an object can be taken right now. It is a real wait, so a true result has
// side effects: it resets an auto-reset event, takes one semaphore count or adds one level of
// mutex ownership. Tests about waking sleepers start threads, poll the waiter count until they are
// blocked, and only then signal, so the outcome does not hang on scheduling.
bool signalled(HANDLE handle) {
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(event.get(), nullptr);
    EXPECT_FALSE(signalled(event));
    ASSERT_TRUE(SetEvent(event));
    // Waits twice in a row, because the first successful wait must not use up a manual-reset
    // signal.
    EXPECT_TRUE(signalled(event));
    EXPECT_TRUE(signalled(event));
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_FALSE(signalled(event));
}

TEST(Events, AutoResetIsConsumedByOneWait) {
    // Created already signalled, so the first wait succeeds at once and resets the event for the
    // second.
    ScopedHandle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    EXPECT_TRUE(signalled(event));
    EXPECT_FALSE(signalled(event));
}

TEST(Events, AutoResetWakesExactlyOneOfTwoWaiters) {
    ScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    // startThread passes on only the address of this lambda, so it has to outlive both threads.
    auto waiter = [&]() -> DWORD {
        DWORD result = WaitForSingleObject(event, INFINITE);
        ++woken;
        return result;
    };
    ScopedHandle first(startThread(&waiter));
    ScopedHandle second(startThread(&waiter));
    // Both threads must be blocked before the event is set. Otherwise a single wake could merely
    // mean that one thread had not arrived yet.
    ASSERT_TRUE(eventually([&] { return k317test::WaiterCount(event) == 2; }));
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(eventually([&] { return woken == 1; }));
    HANDLE threads[] = {first, second};
    // The other waiter still sleeps, and the event was consumed.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 50), WAIT_TIMEOUT);
    // One of the two waiters is left. The failed probe further down shows that the wake reset the
    // event rather than leaving it set.
    EXPECT_EQ(k317test::WaiterCount(event), 1u);
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(signalled(event));
    // A second signal frees the remaining waiter. Both threads have ended when the wait returns,
    // so the count of 2 is final.
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(woken, 2);
}

TEST(Events, ManualResetReleasesEveryWaiter) {
    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto waiter = [&]() -> DWORD { return WaitForSingleObject(event, INFINITE); };
    ScopedHandle a(startThread(&waiter)), b(startThread(&waiter)), c(startThread(&waiter));
    // Late arrivals would also pass a manual-reset event, so the count of 3 is what makes this a
    // test of waking sleepers.
    ASSERT_TRUE(eventually([&] { return k317test::WaiterCount(event) == 3; }));
    ASSERT_TRUE(SetEvent(event));
    HANDLE threads[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
        // Starts at 1 because the expected exit code, WAIT_OBJECT_0, is 0: a call that wrote
        // nothing would be noticed.
        DWORD code = 1;
        ASSERT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
    }
}

TEST(Semaphores, CountsDownAndRefusesReleasePastMaximum) {
    // Starts at 1 with a maximum of 3. Releasing 1 makes the count 2 and reports the earlier
    // count, 1.
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 1, 3, nullptr));
    ASSERT_NE(semaphore.get(), nullptr);
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    SetLastError(0);
    previous = -1;
    // 2 + 2 would exceed 3, so the whole release is refused: nothing is added in part, and the
    // output keeps its -1.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);
    // The count is still 2: exactly two waits succeed.
    EXPECT_TRUE(signalled(semaphore));
    EXPECT_TRUE(signalled(semaphore));
    EXPECT_FALSE(signalled(semaphore));
    // The waits above drained the count to 0, so releasing 3 lands exactly on the maximum and one
    // more is refused.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 3, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
}

TEST(Semaphores, RejectsBadArguments) {
    struct Case {
        // In order: a maximum of zero, a negative initial count, an initial count above the
        // maximum, and a negative maximum.
        LONG initial, maximum;
    } cases[] = {{0, 0}, {-1, 4}, {5, 4}, {0, -3}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.initial << "/" << c.maximum;
    }
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 4, nullptr));
    for (LONG count : {0, -1}) {
        SetLastError(0);
        EXPECT_FALSE(ReleaseSemaphore(semaphore, count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The count is still 0, so neither refused release changed it.
    EXPECT_FALSE(signalled(semaphore));
}

TEST(Semaphores, ReleaseWakesAsManyWaitersAsTheCount) {
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 10, nullptr));
    std::atomic<int> passed{0};
    auto waiter = [&]() -> DWORD {
        WaitForSingleObject(semaphore, INFINITE);
        ++passed;
        return 0;
    };
    ScopedHandle a(startThread(&waiter)), b(startThread(&waiter)), c(startThread(&waiter));
    ASSERT_TRUE(eventually([&] { return k317test::WaiterCount(semaphore) == 3; }));
    // Two counts for three sleepers: two pass and use them up, and the third sleeps on through the
    // 50 ms wait below.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, nullptr));
    ASSERT_TRUE(eventually([&] { return passed == 2; }));
    HANDLE threads[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
}

TEST(Mutexes, AreRecursiveForTheOwnerAndExcludeOthers) {
    // Created owned by this thread, which is the first level. The probe below adds the second, so
    // two releases are needed to free it.
    ScopedHandle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_NE(mutex.get(), nullptr);
    EXPECT_TRUE(signalled(mutex)); // second level
    // Returns a different code for each step that can fail, so the exit code tells which one did;
    // 0 means all passed.
    auto other = [&]() -> DWORD {
        DWORD first = WaitForSingleObject(mutex, 0);
        if (first != WAIT_TIMEOUT)
            return 1;
        if (ReleaseMutex(mutex) || GetLastError() != ERROR_NOT_OWNER)
            return 2;
        DWORD result = WaitForSingleObject(mutex, INFINITE);
        // Releases before ending, so the mutex is left free rather than abandoned.
        ReleaseMutex(mutex);
        return result == WAIT_OBJECT_0 ? 0 : 3;
    };
    ScopedHandle thread(startThread(&other));
    // The other thread must be past its zero-timeout try before this thread lets go. If both
    // releases came first, that try would succeed and the thread would return 1.
    ASSERT_TRUE(eventually([&] { return k317test::WaiterCount(mutex) == 1; }));
    ASSERT_TRUE(ReleaseMutex(mutex));
    // Still held once: the other thread cannot finish.
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex));
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    SetLastError(0);
    // Both levels are already given back, so a third release comes from a thread that owns
    // nothing.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutexes, OwnerThatEndsAbandonsTheMutex) {
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    // Takes the mutex and ends without releasing it, which is what abandons it.
    auto holder = [&]() -> DWORD { return WaitForSingleObject(mutex, INFINITE); };
    ScopedHandle thread(startThread(&holder));
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ScopedHandle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The first event is never set, so only the mutex at index 1 can satisfy the wait. The result
    // therefore shows that the index is added to the abandoned code.
    HANDLE both[] = {never, mutex};
    // The new owner learns that the mutex was abandoned, once.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // An abandoned wait still grants ownership, so this release succeeds, and the next wait gives
    // the ordinary result.
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(mutex));
}

TEST(NamedObjects, SameNameOpensSameObjectAndOtherKindFails) {
    ScopedHandle first(CreateEventA(nullptr, TRUE, FALSE, "k317-test-named-event"));
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The wide name with the Local prefix must find the object made under the plain narrow name.
    // The call still returns a usable handle, and only the last error tells opening from creating.
    ScopedHandle second(CreateEventW(nullptr, TRUE, FALSE, u"Local\\k317-test-named-event"));
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first.get(), second.get());
    ASSERT_TRUE(SetEvent(second));
    EXPECT_TRUE(signalled(first));

    // All kinds share one set of names, so a semaphore cannot take the name of a live event.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "k317-test-named-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(NamedObjects, NameIsFreedWithItsLastHandle) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "k317-test-transient");
    ASSERT_TRUE(CloseHandle(first));
    // Success rather than ERROR_ALREADY_EXISTS shows that closing the only handle removed the name
    // and a new mutex was made.
    ScopedHandle again(CreateMutexA(nullptr, FALSE, "k317-test-transient"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(Handles, WrongKindClosedAndNullHandlesFailWithInvalidHandle) {
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    // Closed at once to get a stale value. The test opens no handle after this, so the value
    // cannot come to name a new object while it is being tried.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    struct Call {
        const char* name;
        BOOL (*call)(HANDLE);
        // False for CloseHandle, which accepts any kind: calling it on the semaphore would succeed
        // and close a handle that the ScopedHandle still owns.
        bool wrongKindFails;
    } calls[] = {
        {"SetEvent", SetEvent, true},
        {"ResetEvent", ResetEvent, true},
        {"ReleaseMutex", ReleaseMutex, true},
        {"CloseHandle", CloseHandle, false},
    };
    for (const Call& c : calls) {
        for (HANDLE bad : {(HANDLE)semaphore, closed, (HANDLE) nullptr}) {
            if (bad == semaphore.get() && !c.wrongKindFails)
                continue;
            SetLastError(0);
            EXPECT_FALSE(c.call(bad)) << c.name;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
        }
    }
    EXPECT_FALSE(ReleaseSemaphore(closed, 1, nullptr));
    // The infinite timeout shows that a bad handle fails at once instead of blocking.
    EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(GetCurrentThread())); // pseudo-handles close as a no-op
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(Handles, DuplicateKeepsObjectAliveAfterOriginalCloses) {
    HANDLE original = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE duplicate = nullptr;
    // The source handle is closed as part of the duplication, so only the duplicate needs an owner
    // afterwards.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &duplicate, 0,
                                FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    ScopedHandle dup(duplicate);
    EXPECT_NE(duplicate, original);
    EXPECT_FALSE(SetEvent(original)); // closed by DUPLICATE_CLOSE_SOURCE
    ASSERT_TRUE(SetEvent(dup));
    EXPECT_TRUE(signalled(dup));

    // Duplicating the stale source must fail and leave the target null.
    HANDLE none = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &none, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(none, nullptr);
}

TEST(Handles, ClosingWhileAnotherThreadWaitsKeepsTheWaitAlive) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE keep = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &keep, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // A second handle to the same event: waiters that came in through the first are counted here,
    // and it can still signal after the first is closed.
    ScopedHandle setter(keep);
    auto waiter = [&]() -> DWORD { return WaitForSingleObject(event, INFINITE); };
    ScopedHandle thread(startThread(&waiter));
    // The thread reads the event variable itself, so its wait must have begun before the handle is
    // closed; a later start would find a stale handle.
    ASSERT_TRUE(eventually([&] { return k317test::WaiterCount(setter) == 1; }));
    ASSERT_TRUE(CloseHandle(event));
    ASSERT_TRUE(SetEvent(setter));
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
}

} // namespace
