// The dispatcher: one lock over the state of every waitable kernel object, and the wait
// blocks through which threads sleep on them. Signalling satisfies waiters at once (an event
// set and reset at once still releases the threads that were waiting), the way the real
// dispatcher does.
#pragma once

#include "kernel_thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace k317kernel {

std::mutex& dispatcherLock();

struct WaitBlock {
    LIST_ENTRY link; // in the object's wait list while waiting
    std::condition_variable wake;
    bool satisfied = false;
    KernelThread* thread = nullptr;
};

// Queues `block` on `waitList` and sleeps until a signaller satisfies it (true) or the
// deadline passes (false, unlinked). Called under the dispatcher lock.
bool blockOn(std::unique_lock<std::mutex>& lock, LIST_ENTRY* waitList, WaitBlock& block,
             int64_t deadline);
// Unlinks the first waiter of `waitList` and marks it satisfied; null when there is none.
WaitBlock* satisfyFirst(LIST_ENTRY* waitList);

} // namespace k317kernel
