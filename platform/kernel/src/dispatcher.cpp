// Events, mutexes, semaphores and the single-object wait.
#include "dispatcher.h"
#include "bug_check.h"
#include "kernel_clock.h"

#include <k317kernel_test.h>

#include <string>

namespace k317kernel {
namespace {

constexpr ULONG kSignature = 0x4A424F44; // marks an initialised dispatcher object

// Kept in the header's Type, where tryAcquire reads it to choose how a wait consumes the signal.
enum ObjectType : UCHAR {
    kNotificationEvent = 0,
    kSynchronizationEvent = 1,
    kMutant = 2,
    kSemaphore = 5,
};

size_t blockedWaiters = 0; // under the dispatcher lock

// This also empties the wait list, so it must not run on an object that threads are waiting on:
// their blocks would no longer be reachable by a signaller.
void initializeHeader(DISPATCHER_HEADER* header, UCHAR type, LONG state) {
    header->Type = type;
    header->SignalState = state;
    InitializeListHead(&header->WaitListHead);
    header->Signature = kSignature;
}

// The cast relies on the header being at the start of every waitable object.
DISPATCHER_HEADER* checkedHeader(PVOID object, const char* routine) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    if (!header || header->Signature != kSignature)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 std::string(routine) + " on an object that was never initialised");
    return header;
}

// Takes the object's signal for `thread` when it is available (under the dispatcher lock).
bool tryAcquire(DISPATCHER_HEADER* header, KernelThread* thread) {
    switch (header->Type) {
    case kNotificationEvent:
        // A notification event stays signalled, so a wait takes nothing from it.
        return header->SignalState > 0;
    case kSynchronizationEvent:
    case kSemaphore:
        if (header->SignalState <= 0)
            return false;
        --header->SignalState;
        return true;
    case kMutant: {
        auto* mutex = reinterpret_cast<PKMUTEX>(header);
        if (mutex->OwnerThread && mutex->OwnerThread != asKThread(thread))
            return false;
        mutex->OwnerThread = asKThread(thread);
        // The first acquire takes the state from 1 to 0 and a second by the same owner to -1; it
        // needs as many releases to return to 1.
        --header->SignalState; // 1 free, 1 - n while held n times
        return true;
    }
    }
    bugCheck(BugCheck::DriverVerifierDetectedViolation, "wait on an object of unknown type");
}

// Runs on the thread that gained the mutex, once per acquire, whether it got it at once or after
// sleeping. KeReleaseMutex undoes both counts.
void noteMutexAcquired(KernelThread& thread) {
    ++thread.mutexesHeld;
    ++thread.criticalRegions;
}

} // namespace

std::mutex& dispatcherLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

bool blockOn(std::unique_lock<std::mutex>& lock, LIST_ENTRY* waitList, WaitBlock& block,
             int64_t deadline) {
    block.thread = &currentThread();
    block.satisfied = false;
    InsertTailList(waitList, &block.link);
    ++blockedWaiters;
    // The loop absorbs wake-ups without a signal. Testing satisfied before the deadline means that
    // a signal which arrives just as time runs out still counts.
    while (!block.satisfied) {
        if (deadline != clock::kNoDeadline && clock::now() >= deadline) {
            // An unsatisfied block is still linked and must leave the list before the caller's
            // stack frame, which holds it, goes away. On success satisfyFirst has already unlinked
            // it.
            RemoveEntryList(&block.link);
            --blockedWaiters;
            return false;
        }
        clock::wait(lock, block.wake, deadline);
    }
    --blockedWaiters;
    return true;
}

WaitBlock* satisfyFirst(LIST_ENTRY* waitList) {
    if (IsListEmpty(waitList))
        return nullptr;
    auto* block = CONTAINING_RECORD(RemoveHeadList(waitList), WaitBlock, link);
    block->satisfied = true;
    // Notified with the dispatcher lock held: the block lives on the waiter's stack, and the
    // waiter cannot return and destroy it until it has the lock again.
    block->wake.notify_one();
    return block;
}

size_t BlockedWaiters() {
    std::lock_guard lock(dispatcherLock());
    return blockedWaiters;
}

} // namespace k317kernel

using namespace k317kernel;

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER Timeout) {
    // A null Timeout waits without limit and a zero one only tests the object. As the test never
    // sleeps, it is allowed up to DISPATCH_LEVEL.
    const bool poll = Timeout && Timeout->QuadPart == 0;
    requireIrqlAtMost(poll ? DISPATCH_LEVEL : APC_LEVEL,
                      poll ? "KeWaitForSingleObject" : "KeWaitForSingleObject with a time-out");
    const int64_t deadline = clock::deadlineOf(Timeout);
    KernelThread& thread = currentThread();
    std::unique_lock lock(dispatcherLock());
    DISPATCHER_HEADER* header = checkedHeader(Object, "KeWaitForSingleObject");
    // After a successful sleep the object is not tried again, because the signaller has already
    // handed this thread its signal. A second tryAcquire would consume another one.
    if (!tryAcquire(header, &thread)) {
        WaitBlock block;
        if (poll || !blockOn(lock, &header->WaitListHead, block, deadline))
            return STATUS_TIMEOUT;
    }
    if (header->Type == kMutant)
        noteMutexAcquired(thread);
    return STATUS_SUCCESS;
}

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    std::lock_guard lock(dispatcherLock());
    initializeHeader(&Event->Header,
                     Type == NotificationEvent ? kNotificationEvent : kSynchronizationEvent,
                     State ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    std::lock_guard lock(dispatcherLock());
    DISPATCHER_HEADER* header = checkedHeader(Event, "KeSetEvent");
    const LONG previous = header->SignalState;
    if (header->Type == kNotificationEvent) {
        header->SignalState = 1;
        // All current waiters are released, and the state stays 1 for later ones.
        while (satisfyFirst(&header->WaitListHead)) {
        }
    } else if (!satisfyFirst(&header->WaitListHead)) {
        // A synchronization event keeps its signal only if nobody was waiting. Otherwise one
        // waiter has consumed it and the state stays 0, so one set releases one thread.
        header->SignalState = 1;
    }
    return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    std::lock_guard lock(dispatcherLock());
    DISPATCHER_HEADER* header = checkedHeader(Event, "KeResetEvent");
    const LONG previous = header->SignalState;
    header->SignalState = 0;
    return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
    KeResetEvent(Event);
}

LONG KeReadStateEvent(PRKEVENT Event) {
    std::lock_guard lock(dispatcherLock());
    return checkedHeader(Event, "KeReadStateEvent")->SignalState;
}

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG) {
    std::lock_guard lock(dispatcherLock());
    initializeHeader(&Mutex->Header, kMutant, 1);
    Mutex->OwnerThread = nullptr;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    KernelThread& thread = currentThread();
    std::lock_guard lock(dispatcherLock());
    DISPATCHER_HEADER* header = checkedHeader(Mutex, "KeReleaseMutex");
    if (Mutex->OwnerThread != asKThread(&thread))
        bugCheck(BugCheck::ThreadNotMutexOwner, "KeReleaseMutex by a thread that does not own it");
    // Only the outermost release frees the mutex. Held twice, the state goes from -1 to 0 and the
    // owner keeps it; the next release brings it to 1.
    const LONG previous = header->SignalState++;
    --thread.mutexesHeld;
    --thread.criticalRegions;
    if (header->SignalState == 1) {
        // Ownership passes straight to the first waiter before it wakes, with the state at 0 for
        // its single hold, so no other thread can take the mutex in between. The new owner updates
        // its own counts when it resumes in KeWaitForSingleObject.
        WaitBlock* next = satisfyFirst(&header->WaitListHead);
        Mutex->OwnerThread = next ? asKThread(next->thread) : nullptr;
        if (next)
            header->SignalState = 0;
    }
    return previous;
}

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    if (Count < 0 || Limit <= 0 || Count > Limit)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "KeInitializeSemaphore with count " + std::to_string(Count) + " and limit " +
                     std::to_string(Limit));
    std::lock_guard lock(dispatcherLock());
    initializeHeader(&Semaphore->Header, kSemaphore, Count);
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
    std::lock_guard lock(dispatcherLock());
    DISPATCHER_HEADER* header = checkedHeader(Semaphore, "KeReleaseSemaphore");
    const LONG previous = header->SignalState;
    // Comparing with the room left avoids overflow in previous + Adjustment. At count 3 with limit
    // 5, a release by 2 passes and one by 3 stops.
    if (Adjustment <= 0 || Adjustment > Semaphore->Limit - previous)
        bugCheck(BugCheck::KmodeExceptionNotHandled,
                 "STATUS_SEMAPHORE_LIMIT_EXCEEDED: release by " + std::to_string(Adjustment) +
                     " at count " + std::to_string(previous) + ", limit " +
                     std::to_string(Semaphore->Limit));
    header->SignalState += Adjustment;
    // Each waiter uses up one unit: a release by 3 from 0 with two threads waiting leaves a count
    // of 1.
    while (header->SignalState > 0 && satisfyFirst(&header->WaitListHead))
        --header->SignalState;
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    std::lock_guard lock(dispatcherLock());
    return checkedHeader(Semaphore, "KeReadStateSemaphore")->SignalState;
}
