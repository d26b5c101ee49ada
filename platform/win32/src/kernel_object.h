// Base of every object a handle can name, and the process-wide handle table.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

namespace k317w32 {

// An object referenced by handles and by running operations (waits, pending I/O, a running
// thread). It lives until the last reference goes; onLastHandleClosed runs when the last handle
// to it is closed, which is where files flush and jobs kill their processes.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    void addHandle() { handles_.fetch_add(1, std::memory_order_relaxed); }
    void releaseHandle() {
        if (handles_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            onLastHandleClosed();
    }

protected:
    virtual void onLastHandleClosed() {}

private:
    std::atomic<int> handles_{0};
};

using ObjectPtr = std::shared_ptr<KernelObject>;

// Pseudo-handles of the calling process and thread, as the real platform returns them.
inline HANDLE currentProcessPseudoHandle() {
    return (HANDLE)(intptr_t)-1;
}
inline HANDLE currentThreadPseudoHandle() {
    return (HANDLE)(intptr_t)-2;
}

// Handle table: returns NULL (ERROR_NOT_ENOUGH_MEMORY) when full.
HANDLE insertHandle(ObjectPtr object, bool inherit = false);
// The object a handle names (pseudo-handles resolved), or null with ERROR_INVALID_HANDLE.
ObjectPtr lookupHandle(HANDLE handle);
// Closes one handle; false with ERROR_INVALID_HANDLE when it names nothing.
bool closeHandleEntry(HANDLE handle);
bool handleInherit(HANDLE handle, bool* inherit);
// SetHandleInformation: changes the inherit flag where the mask asks for it.
bool setHandleInherit(HANDLE handle, DWORD mask, DWORD flags);

// Typed lookup: a handle of another kind fails with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> lookupAs(HANDLE handle) {
    ObjectPtr object = lookupHandle(handle);
    if (!object)
        return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed)
        SetLastError(ERROR_INVALID_HANDLE);
    return typed;
}

// GetExitCodeThread and GetExitCodeProcess: the object's exit code (STILL_ACTIVE while it runs).
template <class T>
BOOL getExitCode(HANDLE handle, LPDWORD exitCode) {
    auto object = lookupAs<T>(handle);
    if (!object)
        return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *exitCode = object->exitCode();
    return TRUE;
}

// Fails the call: sets the last error and returns the given value.
template <class R>
R fail(DWORD error, R result) {
    SetLastError(error);
    return result;
}

} // namespace k317w32
