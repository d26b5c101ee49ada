/*
 * Turns errno values into Win32 error codes through one switch. Several errno values can share a
 * code, so the mapping can't be reversed.
 */
#include "error_map.h"

namespace k317w32 {

DWORD win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    // The table can't tell a missing file from a missing folder; callers that know the path check
    // the parent themselves.
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOBUFS:
        return ERROR_OUTOFMEMORY;
    case EFAULT:
        return ERROR_NOACCESS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ERANGE:
        return ERROR_INSUFFICIENT_BUFFER;
    // openFile handles EEXIST before it gets here, because file creation reports ERROR_FILE_EXISTS
    // instead.
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY:
        return ERROR_BUSY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ENODEV:
    case ENXIO:
        return ERROR_DEVICE_NOT_CONNECTED;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    // An unlisted value still gives a failure code, so it can't pass for success.
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace k317w32
