// WaitForSingleObject and WaitForMultipleObjects over every waitable kind.
#include "thread_object.h"
#include "waitable.h"

#include <algorithm>
#include <array>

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

} // namespace

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS)
        return fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    if (!lpHandles)
        return fail(ERROR_NOACCESS, WAIT_FAILED);
    std::array<WaitablePtr, MAXIMUM_WAIT_OBJECTS> objects;
    if (!resolve(lpHandles, nCount, bWaitAll != FALSE, objects.data()))
        return WAIT_FAILED;
    return waitForObjects(std::span(objects.data(), nCount), bWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
