// Deleting files, creating and removing folders, and the temporary folder.
#include "error_map.h"
#include "file_use.h"
#include "kernel_object.h"
#include "paths.h"

#include <k317win32_test.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

using namespace k317w32;

namespace {

struct TempFolder {
    std::mutex mutex;
    std::string override; // POSIX form; empty: TMPDIR or /tmp
};

TempFolder& tempFolder() {
    // Allocated once and not destroyed, so the folder can still be asked for during process exit.
    static TempFolder* instance = new TempFolder;
    return *instance;
}

// Picks the test override, then a non-empty TMPDIR, then /tmp. The override is copied under the
// lock, so the rest works on a private string.
std::string tempPath() {
    std::string path;
    {
        std::lock_guard lock(tempFolder().mutex);
        path = tempFolder().override;
    }
    if (path.empty()) {
        const char* tmp = getenv("TMPDIR");
        path = tmp && *tmp ? tmp : "/tmp";
    }
    // Callers append a file name directly, so the path must end in a separator: /var/tmp becomes
    // /var/tmp/.
    if (!path.ends_with('/'))
        path += '/';
    return toWindowsPath(path);
}

// ENOENT for a path whose folder is missing is ERROR_PATH_NOT_FOUND on the real platform.
BOOL failForPath(const std::string& path) {
    // Saved first, because the stat below can overwrite errno.
    int error = errno;
    if (error == ENOENT) {
        // The search starts before the last character so that a trailing slash is skipped: for
        // /a/b/ it finds the slash at index 2 and tests /a. A parent that is the root is not
        // tested.
        auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        struct stat st;
        if (slash != std::string::npos && slash > 0 &&
            stat(path.substr(0, slash).c_str(), &st) != 0)
            return fail(ERROR_PATH_NOT_FOUND, FALSE);
        return fail(ERROR_FILE_NOT_FOUND, FALSE);
    }
    return fail(win32ErrorFromErrno(error), FALSE);
}

} // namespace

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string path = toPosixPath(lpFileName);
    struct stat st;
    // lstat doesn't follow a symbolic link, so the checks look at the link itself, which is also
    // what unlink removes.
    if (lstat(path.c_str(), &st) != 0)
        return failForPath(path);
    // A folder or a running program's image is refused as access denied; an open without delete
    // sharing gives a sharing violation instead. Both are checked here because unlink would not
    // refuse an open file.
    if (S_ISDIR(st.st_mode) || imageOfRunningProcess(st.st_dev, st.st_ino))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    if (openWithoutDeleteSharing(st.st_dev, st.st_ino))
        return fail(ERROR_SHARING_VIOLATION, FALSE);
    return unlink(path.c_str()) == 0 ? TRUE : failForPath(path);
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string path = toPosixPath(lpPathName);
    if (mkdir(path.c_str(), 0777) == 0)
        return TRUE;
    return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS, FALSE) : failForPath(path);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string path = toPosixPath(lpPathName);
    if (rmdir(path.c_str()) == 0)
        return TRUE;
    // Caught before the general mapping, which would turn ENOTDIR into ERROR_PATH_NOT_FOUND.
    if (errno == ENOTDIR)
        return fail(ERROR_DIRECTORY, FALSE);
    // POSIX lets rmdir report a folder with contents by either value.
    return errno == EEXIST || errno == ENOTEMPTY ? fail(ERROR_DIR_NOT_EMPTY, FALSE)
                                                 : failForPath(path);
}

// The length without the terminator, or, when the buffer is too small, the size it needs.
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string path = tempPath();
    DWORD length = static_cast<DWORD>(path.size());
    // A path of 5 characters needs a buffer of 6. With 5 the call returns 6 and writes nothing, so
    // a result larger than the buffer size tells the caller to retry.
    if (!lpBuffer || nBufferLength <= length)
        return length + 1;
    std::memcpy(lpBuffer, path.c_str(), path.size() + 1);
    return length;
}

void k317test::SetTempFolder(const std::string& posixFolder) {
    std::lock_guard lock(tempFolder().mutex);
    tempFolder().override = posixFolder;
}
