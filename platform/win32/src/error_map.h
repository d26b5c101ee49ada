// Translation of POSIX errno values into the Win32 error codes callers test for.
#pragma once

#include <windows.h>

namespace k317w32 {

DWORD win32ErrorFromErrno(int error);

// Sets the last error from errno and returns `result`, for the failure paths of POSIX calls.
template <class R>
R failFromErrno(R result);

} // namespace k317w32

#include <cerrno>

template <class R>
R k317w32::failFromErrno(R result) {
    SetLastError(win32ErrorFromErrno(errno));
    return result;
}
