// Results of the transport's BOOL operations, which report through the thread's last error.
#pragma once

#include <windows.h>

inline BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

inline BOOL Result(DWORD error) {
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}
