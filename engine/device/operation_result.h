#pragma once

#include <windows.h>

// How the receiver's operations end: the result with the calling thread's last-error code.

inline BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A getter's end: 87 for a NULL destination, else the value written and success.
template <typename T>
BOOL Report(T* destination, T value) {
    if (destination == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *destination = value;
    return Succeed();
}
