// IRQL and spin locks, and the rules a real kernel enforces on them: every misuse below stops
// the system with the bug check that names it.
#include "kernel_test_support.h"

#include <atomic>
#include <thread>

namespace {

// Checks level changes and spin locks first in correct use, covering saved levels, exclusion
// between two threads and polling, and then in misuse. Each misuse runs inside EXPECT_DEATH, so
// the bug check ends a child process and its message is matched against a regular expression.
// atDispatch supplies the raised level for the cases that need one.
TEST(Irql, SpinLockRaisesToDispatchLevelAndRestoresTheCallersLevel) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST(Irql, SpinLockExcludesOtherProcessors) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    long counter = 0; // guarded by the lock alone
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            ++counter;
            KeReleaseSpinLock(&lock, old);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads add 20000 each; an increment lost to overlapping updates would leave the total
    // below 40000.
    EXPECT_EQ(counter, 40000);
}

TEST(Irql, PollingWaitIsAllowedAtDispatchLevel) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Zero-initialised, so the wait tests the event and returns at once. A null pointer here would
    // mean waiting without limit.
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    // A notification event stays signalled after a satisfied wait, so the previous state returned
    // here is 1.
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);
    KeLowerIrql(old);
}

using IrqlDeathTest = KernelDeathTest;

// Does not lower the level again, because body is expected to stop the process.
void atDispatch(void (*body)()) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    body();
}

TEST_F(IrqlDeathTest, BlockingAtDispatchLevelStopsTheSystem) {
    EXPECT_DEATH(atDispatch([] {
                     KEVENT event;
                     KeInitializeEvent(&event, NotificationEvent, FALSE);
                     // Becomes -100,000 units of 100 ns. Being non-zero, it asks for a real block
                     // on an event that nobody sets.
                     LARGE_INTEGER timeout = relativeMs(10);
                     KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
                 }),
                 "IRQL_NOT_LESS_OR_EQUAL: KeWaitForSingleObject with a time-out called at IRQL 2");
    EXPECT_DEATH(atDispatch([] {
                     LARGE_INTEGER delay = relativeMs(1);
                     KeDelayExecutionThread(KernelMode, FALSE, &delay);
                 }),
                 "IRQL_NOT_LESS_OR_EQUAL: KeDelayExecutionThread");
    EXPECT_DEATH(atDispatch([] { ExAllocatePoolWithTag(PagedPool, 16, 0x74736554); }),
                 "IRQL_NOT_LESS_OR_EQUAL: ExAllocatePoolWithTag");
    EXPECT_DEATH(atDispatch([] { PAGED_CODE(); }), "IRQL_NOT_LESS_OR_EQUAL: operator\\(\\)");
}

TEST_F(IrqlDeathTest, SpinLockAndIrqlMisuseStopsTheSystem) {
    static KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLock(&lock, &old);
        },
        "SPIN_LOCK_ALREADY_OWNED");
    EXPECT_DEATH(KeReleaseSpinLock(&lock, PASSIVE_LEVEL), "SPIN_LOCK_NOT_OWNED");
    // The outer acquire saves PASSIVE_LEVEL and the inner one DISPATCH_LEVEL, so releasing the
    // outer lock first would drop from 2 to 0 too early.
    EXPECT_DEATH(
        {
            KSPIN_LOCK inner;
            KeInitializeSpinLock(&inner);
            KIRQL outerOld;
            KIRQL innerOld;
            KeAcquireSpinLock(&lock, &outerOld);
            KeAcquireSpinLock(&inner, &innerOld);
            KeReleaseSpinLock(&lock, outerOld); // back to PASSIVE_LEVEL with `inner` held
        },
        "while a spin lock is held");
    // The test runs at PASSIVE_LEVEL, so this asks to "lower" from 0 to 2.
    EXPECT_DEATH(KeLowerIrql(DISPATCH_LEVEL), "IRQL_NOT_LESS_OR_EQUAL: KeLowerIrql");
    EXPECT_DEATH(atDispatch([] {
                     KIRQL old;
                     KeRaiseIrql(PASSIVE_LEVEL, &old);
                 }),
                 "IRQL_NOT_GREATER_OR_EQUAL");
    EXPECT_DEATH(KeLeaveCriticalRegion(), "APC_INDEX_MISMATCH");
}

} // namespace
