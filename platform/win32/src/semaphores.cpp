// Counting semaphores with a maximum.
#include "named_objects.h"
#include "waitable.h"

using namespace k317w32;

namespace {

// The object is signalled while the count is above zero, and each satisfied wait takes one. The
// count stays within 0 and the maximum provided satisfy is called only when isSignalledFor holds.
class SemaphoreObject : public Waitable {
public:
    SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

    bool isSignalledFor(const ThreadObject&) const override { return count_ > 0; }
    bool satisfy(ThreadObject&) override {
        --count_;
        return false;
    }
    // A release past the maximum changes nothing.
    bool release(LONG count, LONG* previous) {
        std::lock_guard lock(dispatcherLock());
        // Subtracting avoids the overflow that `count_ + count` could cause near the top of LONG.
        // With maximum 5 and count 3, a release of 3 is refused because 3 > 2.
        if (count > maximum_ - count_)
            return fail(ERROR_TOO_MANY_POSTS, false);
        if (previous)
            *previous = count_;
        count_ += count;
        // Called after the count has gone up and under the same lock, so a woken waiter sees the
        // new count.
        wakeWaiters();
        return true;
    }

private:
    LONG count_;
    const LONG maximum_;
};

} // namespace

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount)
        return fail(ERROR_INVALID_PARAMETER, nullptr);
    return createNamedOrUnnamed<SemaphoreObject>(
        lpName, [&] { return std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount); });
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCWSTR lpName) {
    // The narrowed name is a temporary that lives until the call has returned. A null name stays
    // null, which means unnamed.
    return CreateSemaphoreA(lpSemaphoreAttributes, lInitialCount, lMaximumCount,
                            lpName ? narrow(lpName).c_str() : nullptr);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto semaphore = lookupAs<SemaphoreObject>(hSemaphore);
    if (!semaphore)
        return FALSE;
    // Checked here because release tests the upper bound alone; a negative count would pass it and
    // lower the semaphore.
    if (lReleaseCount <= 0)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    return semaphore->release(lReleaseCount, lpPreviousCount) ? TRUE : FALSE;
}
