// IRQL, spin locks and critical regions. A spin lock word holds its owner's thread, so that a
// second acquisition by the owner (a deadlock on a real processor) and a release by another
// thread are caught.
#include "bug_check.h"
#include "kernel_thread.h"

#include <atomic>
#include <string>
#include <thread>

using namespace k317kernel;

namespace {

// The address of the thread's state is unique among live threads and never 0, which leaves 0 to
// mean a free lock.
ULONG_PTR ownerToken() {
    return reinterpret_cast<ULONG_PTR>(&currentThread());
}

} // namespace

KIRQL KeGetCurrentIrql(void) {
    return currentThread().irql;
}

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    KernelThread& t = currentThread();
    // Raising to the current level is allowed, which lets a second spin lock be taken at
    // DISPATCH_LEVEL.
    if (NewIrql < t.irql)
        bugCheck(BugCheck::IrqlNotGreaterOrEqual,
                 "KeRaiseIrql to " + std::to_string(NewIrql) + " from " + std::to_string(t.irql));
    *OldIrql = t.irql;
    t.irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
    KernelThread& t = currentThread();
    if (NewIrql > t.irql)
        bugCheck(BugCheck::IrqlNotLessOrEqual,
                 "KeLowerIrql to " + std::to_string(NewIrql) + " from " + std::to_string(t.irql));
    // Holding a spin lock implies DISPATCH_LEVEL, so the level can't drop below it until the last
    // lock is released.
    if (NewIrql < DISPATCH_LEVEL && t.spinLocksHeld > 0)
        bugCheck(BugCheck::IrqlNotGreaterOrEqual,
                 "IRQL lowered to " + std::to_string(NewIrql) + " while a spin lock is held");
    t.irql = NewIrql;
}

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    std::atomic_ref<ULONG_PTR>(*SpinLock).store(0, std::memory_order_release);
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
    std::atomic_ref<ULONG_PTR> word(*SpinLock);
    const ULONG_PTR me = ownerToken();
    // A relaxed read is enough here: only this thread ever stores its own token, so it can't see a
    // stale match.
    if (word.load(std::memory_order_relaxed) == me)
        bugCheck(BugCheck::SpinLockAlreadyOwned, "KeAcquireSpinLock of a lock this thread holds");
    // The IRQL goes up before the first attempt, so the lock is never held below DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    for (;;) {
        // A failed exchange overwrites `expected` with the value it found, so it must be 0 again
        // on each try.
        ULONG_PTR expected = 0;
        if (word.compare_exchange_weak(expected, me, std::memory_order_acquire))
            break;
        std::this_thread::yield();
    }
    ++currentThread().spinLocksHeld;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    std::atomic_ref<ULONG_PTR> word(*SpinLock);
    if (word.load(std::memory_order_relaxed) != ownerToken())
        bugCheck(BugCheck::SpinLockNotOwned,
                 "KeReleaseSpinLock of a lock this thread does not hold");
    word.store(0, std::memory_order_release);
    // The count drops before the IRQL, or KeLowerIrql would refuse to go below DISPATCH_LEVEL.
    // With lock A taken at level 0 and B inside it at level 2, B is released to 2 and A to 0;
    // releasing B to 0 would bug check because A still counts.
    --currentThread().spinLocksHeld;
    KeLowerIrql(NewIrql);
}

VOID KeEnterCriticalRegion(void) {
    requireIrqlAtMost(APC_LEVEL, "KeEnterCriticalRegion");
    ++currentThread().criticalRegions;
}

VOID KeLeaveCriticalRegion(void) {
    KernelThread& t = currentThread();
    // Regions nest by count, and the test keeps an unmatched leave from taking the count below
    // zero.
    if (t.criticalRegions == 0)
        bugCheck(BugCheck::ApcIndexMismatch, "KeLeaveCriticalRegion without KeEnterCriticalRegion");
    --t.criticalRegions;
}

// Paged code may fault, and a page fault can't be served at DISPATCH_LEVEL or above.
VOID K317CheckPagedCode(const char* Function) {
    requireIrqlAtMost(APC_LEVEL, Function);
}

VOID K317AssertFailed(const char* Expression, const char* File, int Line) {
    bugCheck(BugCheck::DriverVerifierDetectedViolation, std::string("assertion failed: ") +
                                                            Expression + " at " + File + ":" +
                                                            std::to_string(Line));
}
