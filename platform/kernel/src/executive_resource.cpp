// Executive resources: many shared owners or one exclusive owner, both recursive. A waiting
// exclusive acquirer holds back new shared owners, so that a writer is not starved. Owners
// must have normal kernel APCs disabled, as on the real kernel.
#include "bug_check.h"
#include "dispatcher.h"
#include "kernel_clock.h"

#include <algorithm>
#include <string>

using namespace k317kernel;

namespace {

constexpr ULONG kSignature = 0x45525343; // marks an initialised resource

// The null test comes before the signature read, so both a null and an uninitialised pointer end
// in a bug check. Callers hold the dispatcher lock, which keeps ExDeleteResourceLite from clearing
// the signature between this check and their use of the fields.
PERESOURCE checked(PERESOURCE resource, const char* routine) {
    if (!resource || resource->Signature != kSignature)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 std::string(routine) + " on a resource that was never initialised");
    return resource;
}

// Two states pass: inside a critical region at or below APC_LEVEL, or at APC_LEVEL itself. The
// IRQL test comes first, so DISPATCH_LEVEL is refused even inside a critical region.
void requireApcsDisabled(const char* routine) {
    requireIrqlAtMost(APC_LEVEL, routine);
    const KernelThread& t = currentThread();
    if (t.criticalRegions == 0 && t.irql != APC_LEVEL)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 std::string(routine) +
                     " with normal kernel APCs enabled (enter a critical region first)");
}

// The calling thread's shared ownership count of the resource (under the dispatcher lock).
int& sharedByMe(PERESOURCE resource) {
    auto& owned = currentThread().sharedResources;
    auto it = std::find_if(owned.begin(), owned.end(),
                           [&](const auto& entry) { return entry.first == resource; });
    // A miss adds an entry with count 0, so even a plain query grows the list. Callers pair it
    // with forgetSharedIfNone wherever the count may stay 0. The returned reference points into
    // the list and must not be used after that call.
    if (it == owned.end())
        return owned.emplace_back(resource, 0).second;
    return it->second;
}

void forgetSharedIfNone(PERESOURCE resource) {
    auto& owned = currentThread().sharedResources;
    std::erase_if(owned,
                  [&](const auto& entry) { return entry.first == resource && !entry.second; });
}

// Returning proves nothing about ownership: another thread may take the resource before this one
// runs again. That is why both acquire routines loop and test the state from the start.
void waitForChange(std::unique_lock<std::mutex>& lock, PERESOURCE resource) {
    WaitBlock block;
    blockOn(lock, &resource->Waiters, block, clock::kNoDeadline);
}

// Wakes shared and exclusive waiters alike and leaves it to their loops to decide who gets the
// resource.
void wakeAll(PERESOURCE resource) {
    while (satisfyFirst(&resource->Waiters)) {
    }
}

} // namespace

NTSTATUS ExInitializeResourceLite(PERESOURCE Resource) {
    requireIrqlAtMost(DISPATCH_LEVEL, "ExInitializeResourceLite");
    std::lock_guard lock(dispatcherLock());
    InitializeListHead(&Resource->Waiters);
    Resource->ExclusiveOwner = nullptr;
    Resource->ExclusiveCount = 0;
    Resource->SharedCount = 0;
    Resource->ExclusiveWaiters = 0;
    Resource->Signature = kSignature;
    return STATUS_SUCCESS;
}

NTSTATUS ExDeleteResourceLite(PERESOURCE Resource) {
    std::lock_guard lock(dispatcherLock());
    checked(Resource, "ExDeleteResourceLite");
    if (Resource->ExclusiveOwner || Resource->SharedCount > 0 || !IsListEmpty(&Resource->Waiters))
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "ExDeleteResourceLite of a resource that is owned or waited for");
    // From here on checked() rejects the resource until it is initialised again.
    Resource->Signature = 0;
    return STATUS_SUCCESS;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait) {
    requireApcsDisabled("ExAcquireResourceExclusiveLite");
    const PKTHREAD me = asKThread(&currentThread());
    std::unique_lock lock(dispatcherLock());
    checked(Resource, "ExAcquireResourceExclusiveLite");
    for (;;) {
        if (Resource->ExclusiveOwner == me) {
            ++Resource->ExclusiveCount;
            return TRUE;
        }
        // Waiting here could never end, since SharedCount cannot reach 0 while this thread's own
        // share is part of it.
        if (sharedByMe(Resource) > 0)
            bugCheck(BugCheck::DriverVerifierDetectedViolation,
                     "exclusive acquisition of a resource this thread holds shared (a deadlock)");
        forgetSharedIfNone(Resource);
        if (!Resource->ExclusiveOwner && Resource->SharedCount == 0) {
            Resource->ExclusiveOwner = me;
            Resource->ExclusiveCount = 1;
            return TRUE;
        }
        if (!Wait)
            return FALSE;
        // The count stays raised until this thread has resumed under the lock. A shared waiter
        // woken by the same release and running first therefore still sees a non-zero count and
        // goes back to waiting.
        ++Resource->ExclusiveWaiters;
        waitForChange(lock, Resource);
        --Resource->ExclusiveWaiters;
    }
}

BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait) {
    requireApcsDisabled("ExAcquireResourceSharedLite");
    const PKTHREAD me = asKThread(&currentThread());
    std::unique_lock lock(dispatcherLock());
    checked(Resource, "ExAcquireResourceSharedLite");
    for (;;) {
        // A shared request by the exclusive owner is counted as one more exclusive level, so it
        // takes one more release and never touches SharedCount.
        if (Resource->ExclusiveOwner == me) {
            ++Resource->ExclusiveCount;
            return TRUE;
        }
        int& mine = sharedByMe(Resource);
        // A thread that already shares the resource gets in even past a waiting writer; otherwise
        // it would wait for the writer while the writer waits for it. With thread A holding 2
        // shares and B holding 1, SharedCount is 3, and A's next request makes it 4 with a writer
        // queued.
        if (mine > 0 || (!Resource->ExclusiveOwner && Resource->ExclusiveWaiters == 0)) {
            ++mine;
            ++Resource->SharedCount;
            return TRUE;
        }
        forgetSharedIfNone(Resource);
        if (!Wait)
            return FALSE;
        waitForChange(lock, Resource);
    }
}

VOID ExReleaseResourceLite(PERESOURCE Resource) {
    const PKTHREAD me = asKThread(&currentThread());
    std::lock_guard lock(dispatcherLock());
    checked(Resource, "ExReleaseResourceLite");
    if (Resource->ExclusiveOwner == me) {
        // Only the outermost release gives up ownership: two acquisitions need two releases, and
        // waiters are woken at the second.
        if (--Resource->ExclusiveCount == 0) {
            Resource->ExclusiveOwner = nullptr;
            wakeAll(Resource);
        }
        return;
    }
    int& mine = sharedByMe(Resource);
    if (mine == 0) {
        forgetSharedIfNone(Resource);
        bugCheck(BugCheck::ResourceNotOwned,
                 "ExReleaseResourceLite by a thread that does not own it");
    }
    --mine;
    // The entry may be erased here, which leaves `mine` dangling, so the decrement has to come
    // first.
    forgetSharedIfNone(Resource);
    // While other shares remain, a wake-up would be wasted: a writer needs a count of 0, and new
    // readers are held back only by that writer.
    if (--Resource->SharedCount == 0)
        wakeAll(Resource);
}
