// CreateFileA (devices and files), file reads and writes with sharing as the real platform
// enforces it within the process, GetFileSize.
#include "device_file.h"
#include "device_registry.h"
#include "error_map.h"
#include "file_use.h"
#include "io_object.h"
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

using namespace k317w32;

namespace {

// The access is tested with a bitwise and, so one of these bits is enough to count as reading.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | 0x0001u;   // FILE_READ_DATA
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | 0x0002u; // FILE_WRITE_DATA

// The opens of each file in this process, for the sharing check.
class ShareTable {
public:
    struct Open {
        bool read, write;
        DWORD share;
    };
    using Key = std::pair<dev_t, ino_t>;

    // Checks sharing both ways: what the new open wants against what earlier opens share, and what
    // they use against what it shares. If a reader shares only FILE_SHARE_READ, a later open for
    // writing is refused whatever it shares itself. The check and the insertion happen under one
    // lock, so two conflicting opens can't both get in.
    bool admit(Key key, const Open* open) {
        std::lock_guard lock(mutex_);
        auto& opens = files_[key];
        for (const Open* other : opens) {
            bool refused = (open->read && !(other->share & FILE_SHARE_READ)) ||
                           (open->write && !(other->share & FILE_SHARE_WRITE)) ||
                           (other->read && !(open->share & FILE_SHARE_READ)) ||
                           (other->write && !(open->share & FILE_SHARE_WRITE));
            if (refused)
                return false;
        }
        opens.push_back(open);
        return true;
    }
    bool deniesDelete(Key key) {
        std::lock_guard lock(mutex_);
        // Uses find, not the index operator, so that asking about an unopened file leaves no empty
        // entry behind.
        auto it = files_.find(key);
        if (it == files_.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(),
                           [](const Open* o) { return !(o->share & FILE_SHARE_DELETE); });
    }
    void remove(Key key, const Open* open) {
        std::lock_guard lock(mutex_);
        auto& opens = files_[key];
        // Matches by address, so two opens with equal modes stay distinct and only this one goes.
        // The entry is dropped with its last open.
        std::erase(opens, open);
        if (opens.empty())
            files_.erase(key);
    }

private:
    std::mutex mutex_;
    std::map<Key, std::vector<const Open*>> files_;
};

ShareTable& shares() {
    static ShareTable* instance = new ShareTable;
    return *instance;
}

class FileObject : public IoObject {
public:
    FileObject(int fd, ShareTable::Key key, ShareTable::Open open, std::string deleteOnClose,
               bool overlapped)
        : IoObject(overlapped), fd_(fd), key_(key), open_(open),
          deleteOnClose_(std::move(deleteOnClose)) {}
    // The descriptor is closed with the last reference rather than the last handle, so a call
    // still using the object keeps a valid one.
    ~FileObject() override { close(fd_); }

    bool admit() { return shares().admit(key_, &open_); }
    int descriptor() const override { return fd_; }

    DWORD read(void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED* ov) override {
        if (!open_.read)
            return ERROR_ACCESS_DENIED;
        // With an OVERLAPPED the read uses its offset and leaves the file position alone; without
        // one it reads at the position and advances it.
        ssize_t n = ov ? pread(fd_, buffer, length, offset(ov)) : ::read(fd_, buffer, length);
        // Only a positioned read reports the end as an error. A sequential read there succeeds
        // with 0 bytes, as does a request for 0 bytes.
        if (ov && n == 0 && length > 0)
            return ERROR_HANDLE_EOF;
        return finish(n, bytes);
    }
    DWORD write(const void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED* ov) override {
        if (!open_.write)
            return ERROR_ACCESS_DENIED;
        ssize_t n = ov ? pwrite(fd_, buffer, length, offset(ov)) : ::write(fd_, buffer, length);
        return finish(n, bytes);
    }
    bool size(uint64_t* size) const {
        struct stat st;
        if (fstat(fd_, &st) != 0)
            return false;
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }

private:
    static off_t offset(const OVERLAPPED* ov) {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. OffsetHigh 1 and Offset 0x10 give 0x100000010.
        return static_cast<off_t>((uint64_t{ov->OffsetHigh} << 32) | ov->Offset);
    }
    // Turns a POSIX result into an error code and byte count. It must run straight after the call,
    // before something else changes errno; on failure the byte count is left untouched.
    static DWORD finish(ssize_t n, DWORD* bytes) {
        if (n < 0)
            return win32ErrorFromErrno(errno);
        *bytes = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
    }
    void onLastHandleClosed() override {
        // Gives up the share entry first, so other opens are no longer checked against this one,
        // though the descriptor may live on until the destructor.
        shares().remove(key_, &open_);
        if (!deleteOnClose_.empty())
            unlink(deleteOnClose_.c_str());
    }

    const int fd_;
    const ShareTable::Key key_;
    const ShareTable::Open open_;
    const std::string deleteOnClose_;
};

bool isDeviceNamespace(const char* name) {
    return name[0] == '\\' && name[1] == '\\' && (name[2] == '?' || name[2] == '.') &&
           name[3] == '\\';
}

bool parentExists(const std::string& path) {
    auto slash = path.find_last_of('/');
    // A bare name or one directly under the root has no parent worth testing.
    if (slash == std::string::npos || slash == 0)
        return true;
    struct stat st;
    return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// open(2) flags for a disposition, or -1 when the disposition is not one of the five.
int dispositionFlags(DWORD disposition) {
    switch (disposition) {
    case CREATE_NEW:
        return O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return O_CREAT | O_TRUNC;
    case OPEN_EXISTING:
        return 0;
    case OPEN_ALWAYS:
        return O_CREAT;
    case TRUNCATE_EXISTING:
        // Without O_CREAT a missing file makes the open fail rather than creating one.
        return O_TRUNC;
    default:
        return -1;
    }
}

HANDLE openFile(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    int creation = dispositionFlags(disposition);
    bool read = access & kReadAccess, write = access & kWriteAccess;
    // Truncating needs write access, so TRUNCATE_EXISTING without it is refused before the file
    // system is touched.
    if (creation < 0 || (disposition == TRUNCATE_EXISTING && !write))
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::string path = toPosixPath(name);
    if (path.empty())
        return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    struct stat before;
    // Must be noted before open, which may create the file; the last error set at the end depends
    // on it.
    bool existed = stat(path.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode))
        return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    int mode = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Truncation waits for the sharing check, which a refused open must pass first.
    int fd = open(path.c_str(), mode | (creation & ~O_TRUNC) | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Comes from O_EXCL, so from CREATE_NEW. The shared table would give ERROR_ALREADY_EXISTS
        // instead.
        if (errno == EEXIST)
            return fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
        if (errno == ENOENT && !parentExists(path))
            return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
        return failFromErrno(INVALID_HANDLE_VALUE);
    }
    struct stat st;
    // The sharing key is read from the open descriptor, so it names the file really opened even if
    // the path was replaced after the earlier stat. Different paths to one file get the same key.
    fstat(fd, &st);
    // From here the object owns the descriptor, so the early returns below don't close it
    // themselves.
    auto file = std::make_shared<FileObject>(
        fd, ShareTable::Key{st.st_dev, st.st_ino}, ShareTable::Open{read, write, share},
        (flags & FILE_FLAG_DELETE_ON_CLOSE) ? path : std::string(),
        (flags & FILE_FLAG_OVERLAPPED) != 0);
    // Admission needs the finished object, because the table stores the address of its open_
    // member.
    if (!file->admit())
        return fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    if ((creation & O_TRUNC) && ftruncate(fd, 0) != 0)
        return failFromErrno(INVALID_HANDLE_VALUE);
    HANDLE handle = insertHandle(file);
    if (!handle)
        return INVALID_HANDLE_VALUE;
    bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // The last error is set on success too: CREATE_ALWAYS and OPEN_ALWAYS use it to tell the
    // caller that the file was already there.
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

bool k317w32::openWithoutDeleteSharing(dev_t device, ino_t inode) {
    return shares().deniesDelete({device, inode});
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Devices are looked up before the name is treated as a file path, and the creation
    // disposition plays no part in opening one.
    if (auto device = findEnabledDevice(lpFileName))
        return openDevice(std::move(device), dwDesiredAccess, dwShareMode,
                          (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    // A device-style name that matched no enabled interface stops here and isn't tried as a file.
    if (isDeviceNamespace(lpFileName))
        return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE); // no such device interface
    return openFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                    dwFlagsAndAttributes);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto file = lookupAs<FileObject>(hFile);
    uint64_t size = 0;
    if (!file)
        return INVALID_FILE_SIZE;
    if (!file->size(&size))
        return failFromErrno(INVALID_FILE_SIZE);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // A file of 0x1FFFFFFFF bytes has a low half equal to INVALID_FILE_SIZE, so only the cleared
    // last error shows the caller that the call succeeded.
    if (static_cast<DWORD>(size) == INVALID_FILE_SIZE)
        SetLastError(ERROR_SUCCESS); // tells a real size from a failure
    return static_cast<DWORD>(size);
}
