// Closing and duplicating handles.
#include "kernel_object.h"

#include <unistd.h>

using namespace k317w32;

namespace {

bool isPseudoHandle(HANDLE handle) {
    return handle == currentProcessPseudoHandle() || handle == currentThreadPseudoHandle();
}

} // namespace

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (isPseudoHandle(hObject))
        return TRUE; // closing a pseudo-handle does nothing, as on the real platform
    // closeHandleEntry has already set the last error when it returns false.
    return closeHandleEntry(hObject) ? TRUE : FALSE;
}

// Within the calling process only: the source and target process must be GetCurrentProcess().
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                            HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle, DWORD,
                            BOOL bInheritHandle, DWORD dwOptions) {
    if (hSourceProcessHandle != currentProcessPseudoHandle() ||
        hTargetProcessHandle != currentProcessPseudoHandle())
        return fail(ERROR_INVALID_HANDLE, FALSE);
    // DUPLICATE_SAME_ACCESS is accepted but changes nothing, since the access argument is ignored
    // and handles here carry no access rights.
    if (dwOptions & ~(DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    // Goes through lookupHandle, so the current thread's pseudo-handle yields a real handle to
    // that thread's object.
    ObjectPtr object = lookupHandle(hSourceHandle);
    if (!object)
        return FALSE;
    if (dwOptions & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(hSourceHandle);
    // A null target is not an error: with DUPLICATE_CLOSE_SOURCE the call then only closes the
    // source handle.
    if (!lpTargetHandle)
        return TRUE;
    // When the table is full, insertHandle sets the last error and *lpTargetHandle stays
    // unwritten.
    HANDLE duplicate = insertHandle(std::move(object), bInheritHandle != FALSE);
    if (!duplicate)
        return FALSE;
    *lpTargetHandle = duplicate;
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void) {
    return currentProcessPseudoHandle();
}

DWORD WINAPI GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}
