/*
 * Puts threads to sleep until the objects they wait for can satisfy them. A wait first tries to
 * take the signals at once; failing that, it registers the thread's own condition variable with
 * each object and sleeps, releasing the dispatcher lock meanwhile. A wake-up carries no result:
 * the woken thread tries again under the lock and may find that another took the signal. Waiter
 * lists and signal states are used only with that lock held.
 */
#include "waitable.h"
#include "thread_object.h"

#include <k317win32_test.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace k317w32 {

std::mutex& dispatcherLock() {
    static std::mutex* lock = new std::mutex; // outlives every static destructor
    return *lock;
}

void Waitable::removeWaiter(std::condition_variable* waiter) {
    // Removes one entry per call, so an object listed twice in a wait, and thus registered twice,
    // is cleared by two calls.
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it != waiters_.end())
        waiters_.erase(it);
}

void Waitable::wakeWaiters() {
    for (std::condition_variable* waiter : waiters_)
        waiter->notify_one();
}

namespace {

// The result of a wait that can be satisfied now, taking the signals it consumes.
std::optional<DWORD> trySatisfy(std::span<const WaitablePtr> objects, bool waitAll,
                                ThreadObject& self) {
    if (!waitAll) {
        // The lowest signalled index wins, and only that object's signal is taken. An abandoned
        // object at index 2 gives WAIT_ABANDONED_0 + 2.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->isSignalledFor(self)) {
                bool abandoned = objects[i]->satisfy(self);
                return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
            }
        }
        return std::nullopt;
    }
    // All objects are checked before any is satisfied, so a wait-all that cannot finish consumes
    // nothing.
    for (const WaitablePtr& object : objects)
        if (!object->isSignalledFor(self))
            return std::nullopt;
    std::optional<DWORD> abandoned;
    // satisfy must stay the first operand: it has to run for every object, even after the first
    // abandoned index is known.
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->satisfy(self) && !abandoned)
            abandoned = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
    return abandoned.value_or(WAIT_OBJECT_0);
}

// Keeps the calling thread registered as a waiter on each object while it sleeps.
class WaiterRegistration {
public:
    WaiterRegistration(std::span<const WaitablePtr> objects, std::condition_variable& signal)
        : objects_(objects), signal_(signal) {
        for (const WaitablePtr& object : objects_)
            object->addWaiter(&signal_);
    }
    ~WaiterRegistration() {
        for (const WaitablePtr& object : objects_)
            object->removeWaiter(&signal_);
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

private:
    // Not owned: the caller's array must outlive the wait.
    std::span<const WaitablePtr> objects_;
    std::condition_variable& signal_;
};

} // namespace

DWORD waitForObjects(std::span<const WaitablePtr> objects, bool waitAll, DWORD milliseconds) {
    ThreadObject& self = currentThread();
    std::unique_lock lock(dispatcherLock());
    if (auto result = trySatisfy(objects, waitAll, self))
        return *result;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Declared after the lock, so it is destroyed first and deregisters while the lock is still
    // held.
    WaiterRegistration registration(objects, self.waitSignal());
    for (;;) {
        if (milliseconds == INFINITE) {
            self.waitSignal().wait(lock);
        } else if (self.waitSignal().wait_until(lock, deadline) == std::cv_status::timeout) {
            // A signal may have arrived just as the deadline passed, so one last try comes before
            // reporting a timeout.
            return trySatisfy(objects, waitAll, self).value_or(WAIT_TIMEOUT);
        }
        if (auto result = trySatisfy(objects, waitAll, self))
            return *result;
    }
}

} // namespace k317w32

size_t k317test::WaiterCount(HANDLE handle) {
    auto object = k317w32::lookupAs<k317w32::Waitable>(handle);
    // An unusable handle counts as 0, the same as an object without waiters.
    if (!object)
        return 0;
    std::lock_guard lock(k317w32::dispatcherLock());
    return object->waiterCount();
}
