// WaitForSingleObject and WaitForMultipleObjects over every waitable kind.
#include "thread_object.h"
#include "waitable.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

using namespace k317w32;

namespace {

// Resolves the handles; fails on a bad handle, on a handle that cannot be waited on, and on
// a wait that could only end when the calling thread itself has ended.
bool resolve(const HANDLE* handles, DWORD count, bool waitAll, WaitablePtr* objects) {
    ThreadObject& self = currentThread();
    bool selfOnly = true;
    for (DWORD i = 0; i < count; ++i) {
        ObjectPtr object = lookupHandle(handles[i]);
        if (!object)
            return false;
        objects[i] = std::dynamic_pointer_cast<Waitable>(object);
        if (!objects[i])
            return fail(ERROR_INVALID_HANDLE, false);
        bool isSelf = objects[i].get() == &self;
        if (isSelf && waitAll)
            return fail(ERROR_POSSIBLE_DEADLOCK, false);
        selfOnly = selfOnly && isSelf;
    }
    if (selfOnly)
        return fail(ERROR_POSSIBLE_DEADLOCK, false);
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (objects[i] == objects[j])
                    return fail(ERROR_INVALID_PARAMETER, false);
    }
    return true;
}

// Wait-any over objects of which some wait on their own: polls them all, each by its own rule.
DWORD pollAny(std::span<const WaitablePtr> objects, DWORD milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            DWORD r = objects[i]->waitsOnItsOwn() ? objects[i]->waitOnItsOwn(currentThread(), 0)
                                                  : waitForObjects(objects.subspan(i, 1), false, 0);
            if (r == WAIT_FAILED)
                return r;
            if (r != WAIT_TIMEOUT)
                return r + static_cast<DWORD>(i);
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

DWORD waitResolved(std::span<const WaitablePtr> objects, bool waitAll, DWORD milliseconds) {
    bool anyOnItsOwn = std::any_of(objects.begin(), objects.end(),
                                   [](const WaitablePtr& o) { return o->waitsOnItsOwn(); });
    if (!anyOnItsOwn)
        return waitForObjects(objects, waitAll, milliseconds);
    if (objects.size() == 1)
        return objects[0]->waitOnItsOwn(currentThread(), milliseconds);
    if (waitAll) // a named mutex is waited for alone or in wait-any
        return fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
    return pollAny(objects, milliseconds);
}

// `objects` has room for `count` objects: one for WaitForSingleObject, 64 for the other.
DWORD waitForHandles(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds,
                     WaitablePtr* objects) {
    if (!resolve(handles, count, waitAll, objects))
        return WAIT_FAILED;
    return waitResolved(std::span(objects, count), waitAll, milliseconds);
}

} // namespace

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS)
        return fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    if (!lpHandles)
        return fail(ERROR_NOACCESS, WAIT_FAILED);
    std::array<WaitablePtr, MAXIMUM_WAIT_OBJECTS> objects;
    return waitForHandles(lpHandles, nCount, bWaitAll != FALSE, dwMilliseconds, objects.data());
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    WaitablePtr object;
    return waitForHandles(&hHandle, 1, false, dwMilliseconds, &object);
}
