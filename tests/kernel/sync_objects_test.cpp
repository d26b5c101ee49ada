// Kernel events, mutexes and semaphores, and waits on them with time-outs through the clock.
#include "kernel_test_support.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using k317kernel::ManualClock;

// Starts `n` threads that each wait (without limit) on `object` and count their returns.
struct Waiters {
    // The threads start in the constructor body, after `released` is initialised. They capture
    // `this`, so the object must stay in place until join() returns, and join() must run before
    // destruction because destroying a joinable std::thread terminates the process.
    Waiters(PVOID object, int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, object] {
                // Only a successful wait is counted; any other status leaves `released` short and
                // shows up in the test's total.
                if (KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr) ==
                    STATUS_SUCCESS)
                    ++released;
            });
    }
    void join() {
        for (auto& t : threads)
            t.join();
    }
    std::vector<std::thread> threads;
    // Atomic because the waiting threads add to it while the test thread may be polling it.
    std::atomic<int> released{0};
};

TEST(KernelEvents, NotificationReleasesEveryWaiterAndStaysSignalled) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    Waiters waiters(&event, 3);
    // Setting the event earlier could let a late thread find it already signalled, and the release
    // of blocked waiters would go untested.
    ASSERT_TRUE(waitForBlockedWaiters(3));
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    waiters.join();
    EXPECT_EQ(waiters.released, 3);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1); // the previous state
    EXPECT_EQ(KeResetEvent(&event), 1);
    // A zero time-out polls: the wait returns at once whether or not the object is signalled.
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST(KernelEvents, SynchronizationReleasesOneWaiterPerSetAndResetsItself) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    Waiters waiters(&event, 2);
    ASSERT_TRUE(waitForBlockedWaiters(2));
    KeSetEvent(&event, 0, FALSE);
    // The first signal has to be consumed before the second set, since two sets of an event that
    // is still signalled would merge into one.
    while (waiters.released == 0)
        std::this_thread::yield();
    // The released thread left its wait before adding to `released`, so only the other one is
    // still counted.
    EXPECT_EQ(k317kernel::BlockedWaiters(), 1u);
    EXPECT_EQ(KeReadStateEvent(&event), 0); // taken by the waiter it released
    KeSetEvent(&event, 0, FALSE);
    waiters.join();
    EXPECT_EQ(waiters.released, 2);
    EXPECT_EQ(KeReadStateEvent(&event), 0);

    KeSetEvent(&event, 0, FALSE); // no waiter: stays set for the next wait only
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST(KernelEvents, SetThenResetAtOnceStillReleasesTheThreadsThatWereWaiting) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    Waiters waiters(&event, 2);
    ASSERT_TRUE(waitForBlockedWaiters(2));
    KeSetEvent(&event, 0, FALSE);
    // The reset may come before the woken threads run. Release must therefore be settled when the
    // event is set; a waiter that rechecked the state would find 0 and block forever.
    KeResetEvent(&event);
    waiters.join();
    EXPECT_EQ(waiters.released, 2);
}

TEST(KernelWaits, TimeOutsFollowTheManualClock) {
    ManualClock clock;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // STATUS_PENDING stands for "the wait has not returned yet".
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::atomic<long long> waitedNs{0};
    std::thread waiter([&] {
        LARGE_INTEGER timeout = relativeMs(5000);
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        waitedNs = clock.elapsed().count();
    });
    // The deadline counts from the moment the wait begins. Advancing before the thread is blocked
    // would push the deadline past 5000 ms and the thread would never wake.
    ASSERT_TRUE(waitForBlockedWaiters(1));
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(result, STATUS_PENDING);
    // 4999 + 1 reaches the 5000 ms deadline exactly, which is why the waiter records 5,000,000,000
    // ns.
    clock.advance(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_EQ(result, STATUS_TIMEOUT);
    EXPECT_EQ(waitedNs, 5'000'000'000);

    // A signal before the deadline ends the wait with success.
    std::thread signalled([&] {
        LARGE_INTEGER timeout = relativeMs(5000);
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    ASSERT_TRUE(waitForBlockedWaiters(1));
    // The clock now stands at 6000 ms and this wait ends at 10000 ms, so only the signal can
    // finish it.
    clock.advance(std::chrono::milliseconds(1000));
    KeSetEvent(&event, 0, FALSE);
    signalled.join();
    EXPECT_EQ(result, STATUS_SUCCESS);
}

TEST(KernelWaits, DelayAndStallMoveTheManualClock) {
    ManualClock clock;
    LARGE_INTEGER delay = relativeMs(50);
    // No other thread advances the clock here: the delay moves it by 50,000 us and the stall by 10
    // us, 50,010 us in all.
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    KeStallExecutionProcessor(10);
    EXPECT_EQ(clock.elapsed(), std::chrono::microseconds(50'010));
}

TEST(KernelWaits, RealClockTimeOutEndsTheWait) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // No ManualClock exists in this test, so the millisecond passes in real time.
    LARGE_INTEGER timeout = relativeMs(1);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
}

TEST(KernelMutexes, OwnerReentersOthersWaitUntilTheLastRelease) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(KeWaitForMutexObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The owner's second wait returns without blocking but adds a level, so two releases are
    // needed.
    ASSERT_EQ(KeWaitForMutexObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        KeWaitForMutexObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        acquired = true;
        // Ownership belongs to the thread, so the release has to happen on the thread that
        // acquired the mutex.
        KeReleaseMutex(&mutex, FALSE);
    });
    ASSERT_TRUE(waitForBlockedWaiters(1));
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_FALSE(acquired); // still held once
    KeReleaseMutex(&mutex, FALSE);
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(KernelSemaphores, CountsDownToZeroAndReleasesWaitersOnRelease) {
    KSEMAPHORE semaphore;
    // Initial count 1, limit 2: the first poll takes the count to 0 and the second finds nothing.
    KeInitializeSemaphore(&semaphore, 1, 2);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll),
              STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
    Waiters waiters(&semaphore, 2);
    ASSERT_TRUE(waitForBlockedWaiters(2));
    // Returns the count before the release. Both added units go to the two waiters, which leaves
    // 0.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    waiters.join();
    EXPECT_EQ(waiters.released, 2);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 0);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 1);
}

using KernelDispatcherDeathTest = KernelDeathTest;

TEST_F(KernelDispatcherDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(
        {
            KMUTEX mutex;
            KeInitializeMutex(&mutex, 0);
            KeReleaseMutex(&mutex, FALSE);
        },
        "THREAD_NOT_MUTEX_OWNER");
    // The count already equals the limit of 2, so adding 1 would make 3.
    EXPECT_DEATH(
        {
            KSEMAPHORE semaphore;
            KeInitializeSemaphore(&semaphore, 2, 2);
            KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
        },
        "SEMAPHORE_LIMIT_EXCEEDED");
    // Zeroing gives the event known contents, so the check for a missing initialisation does not
    // depend on stack leftovers.
    EXPECT_DEATH(
        {
            KEVENT event;
            std::memset(&event, 0, sizeof event);
            KeSetEvent(&event, 0, FALSE);
        },
        "never initialised");
}

} // namespace
