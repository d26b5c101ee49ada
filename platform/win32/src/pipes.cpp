// Anonymous pipes. A write to a pipe without a reader fails with ERROR_NO_DATA; SIGPIPE is
// held back around it so it never ends the process. A read returns when the buffer is full or
// the writers are gone, so a record written in one go is read in one go whatever size the
// kernel moves at a time; a read of an empty pipe without writers fails with ERROR_BROKEN_PIPE.
#include "error_map.h"
#include "pipe_end.h"
#include "sigpipe_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace k317w32 {
PipeEnd::~PipeEnd() {
    close(fd_);
}

DWORD PipeEnd::read(void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED*) {
    auto* data = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    {
        std::lock_guard lock(mutex_);
        done = std::min<DWORD>(length, static_cast<DWORD>(peeked_.size()));
        if (done > 0) {
            std::memcpy(data, peeked_.data(), done);
            peeked_.erase(peeked_.begin(), peeked_.begin() + done);
        }
    }
    while (done < length) {
        ssize_t n = ::read(fd_, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return win32ErrorFromErrno(errno);
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    *bytes = done;
    return done == 0 && length > 0 ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
}

// Writes everything, as a blocking pipe write on the real platform does.
DWORD PipeEnd::write(const void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED*) {
    SigpipeBlocked blocked;
    auto* data = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *bytes = done;
            return errno == EPIPE ? ERROR_NO_DATA : win32ErrorFromErrno(errno);
        }
        done += static_cast<DWORD>(n);
    }
    *bytes = done;
    return ERROR_SUCCESS;
}

DWORD PipeEnd::peek(void* buffer, DWORD length, DWORD* copied, DWORD* available) {
    std::lock_guard lock(mutex_);
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0)
        return win32ErrorFromErrno(errno);
    if (waiting == 0 && peeked_.empty()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP))
            return ERROR_BROKEN_PIPE; // no writer left and nothing to read
    }
    if (buffer && length > peeked_.size() && waiting > 0) {
        size_t want = std::min<size_t>(length - peeked_.size(), static_cast<size_t>(waiting));
        size_t old = peeked_.size();
        peeked_.resize(old + want);
        ssize_t n = ::read(fd_, peeked_.data() + old, want); // cannot block: the bytes are there
        peeked_.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        waiting -= static_cast<int>(std::max<ssize_t>(n, 0));
    }
    *available = static_cast<DWORD>(peeked_.size()) + static_cast<DWORD>(waiting);
    *copied = 0;
    if (buffer && !peeked_.empty()) {
        *copied = std::min<DWORD>(length, static_cast<DWORD>(peeked_.size()));
        std::memcpy(buffer, peeked_.data(), *copied);
    }
    return ERROR_SUCCESS;
}

} // namespace k317w32

using namespace k317w32;

BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe,
                       LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize) {
    if (!hReadPipe || !hWritePipe)
        return fail(ERROR_NOACCESS, FALSE);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return failFromErrno(FALSE);
    if (nSize > 0)
        fcntl(
            fds[1], F_SETPIPE_SZ,
            static_cast<int>(std::min<DWORD>(nSize, 1u << 20))); // a hint, as on the real platform
    bool inherit = lpPipeAttributes && lpPipeAttributes->bInheritHandle;
    auto readEnd = std::make_shared<PipeEnd>(fds[0]);
    auto writeEnd = std::make_shared<PipeEnd>(fds[1]);
    HANDLE r = insertHandle(readEnd, inherit);
    HANDLE w = r ? insertHandle(writeEnd, inherit) : nullptr;
    if (!w) {
        if (r)
            CloseHandle(r);
        return FALSE;
    }
    *hReadPipe = r;
    *hWritePipe = w;
    return TRUE;
}

BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                          LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                          LPDWORD lpBytesLeftThisMessage) {
    auto pipe = lookupAs<PipeEnd>(hNamedPipe);
    if (!pipe)
        return FALSE;
    DWORD copied = 0, available = 0;
    DWORD error = pipe->peek(lpBuffer, lpBuffer ? nBufferSize : 0, &copied, &available);
    if (error != ERROR_SUCCESS)
        return fail(error, FALSE);
    if (lpBytesRead)
        *lpBytesRead = copied;
    if (lpTotalBytesAvail)
        *lpTotalBytesAvail = available;
    if (lpBytesLeftThisMessage)
        *lpBytesLeftThisMessage = 0; // byte-mode pipe
    return TRUE;
}
