// Waitable objects and the one wait mechanism behind WaitForSingleObject and
// WaitForMultipleObjects. Every waitable state lives under one dispatcher lock, so a wait for
// several objects sees and takes their signals atomically.
#pragma once

#include "kernel_object.h"

#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

namespace k317w32 {

class ThreadObject;

std::mutex& dispatcherLock();

class Waitable : public KernelObject {
public:
    // Both run under the dispatcher lock. isSignalledFor tells whether a wait by `self`
    // would be satisfied now; satisfy takes the signal (auto-reset, count, ownership) and
    // returns true when the object was abandoned (a mutex whose owner died).
    virtual bool isSignalledFor(const ThreadObject& self) const = 0;
    virtual bool satisfy(ThreadObject& self) = 0;

    // An object whose state lives outside this process (a named mutex) is not waited for
    // under the dispatcher lock: it waits on its own, and wait-any polls it.
    virtual bool waitsOnItsOwn() const { return false; }
    virtual DWORD waitOnItsOwn(ThreadObject&, DWORD) { return WAIT_FAILED; }

    void addWaiter(std::condition_variable* waiter) { waiters_.push_back(waiter); }
    void removeWaiter(std::condition_variable* waiter);
    size_t waiterCount() const { return waiters_.size(); }

protected:
    // Under the dispatcher lock, after a change that may satisfy waiters.
    void wakeWaiters();

private:
    std::vector<std::condition_variable*> waiters_;
};

using WaitablePtr = std::shared_ptr<Waitable>;

// The wait itself, on objects already resolved from handles. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (last error set).
DWORD waitForObjects(std::span<const WaitablePtr> objects, bool waitAll, DWORD milliseconds);

} // namespace k317w32
