// ReadFile, WriteFile, GetOverlappedResult and CancelIo over every I/O object kind.
#include "io_object.h"

namespace k317w32 {

// Object kinds that don't override an operation end up here; the caller gets FALSE with this code
// as the last error.
DWORD IoObject::read(void*, DWORD, DWORD*, const OVERLAPPED*) {
    return ERROR_INVALID_FUNCTION;
}

DWORD IoObject::write(const void*, DWORD, DWORD*, const OVERLAPPED*) {
    return ERROR_INVALID_FUNCTION;
}

DWORD IoObject::deviceControl(DWORD, void*, DWORD, void*, DWORD, DWORD*, OVERLAPPED*,
                              std::shared_ptr<EventObject>) {
    return ERROR_INVALID_FUNCTION;
}

// Clears what an earlier request left behind, so that a wait can't end on an old completion. Takes
// the dispatcher lock itself, so the caller must not hold it, unlike for endRequestLocked.
void IoObject::beginRequest(OVERLAPPED* ov, EventObject* event) {
    std::lock_guard lock(dispatcherLock());
    signalled_ = false;
    if (ov) {
        ov->InternalHigh = 0;
        __atomic_store_n(&ov->Internal, ULONG_PTR{STATUS_PENDING}, __ATOMIC_RELEASE);
    }
    if (event)
        event->setLocked(false);
}

void IoObject::endRequestLocked(OVERLAPPED* ov, EventObject* event, DWORD error, DWORD bytes) {
    if (ov) {
        ov->InternalHigh = bytes;
        // Stored after the byte count and with release order, so a thread that reads the final
        // status with acquire order also sees the count.
        __atomic_store_n(&ov->Internal, statusFromWin32(error), __ATOMIC_RELEASE);
    }
    // Waiters are woken only once the status is stored, so a thread woken in GetOverlappedResult
    // finds its request complete.
    signalled_ = true;
    wakeWaiters();
    if (event)
        event->setLocked(true);
}

} // namespace k317w32

using namespace k317w32;

namespace {

// The event of an OVERLAPPED; its low bit only tells a completion port to stay out.
bool overlappedEvent(OVERLAPPED* ov, std::shared_ptr<EventObject>* event) {
    // Table handles are multiples of 4, which leaves the low bit free for the flag: 0x400005 is
    // looked up as 0x400004.
    HANDLE handle =
        ov ? reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t{1})
           : nullptr;
    // Having no event is a success that leaves *event empty. False means that a handle was given
    // but names no event, and the lookup has set the last error.
    if (!handle)
        return true;
    *event = lookupAs<EventObject>(handle);
    return *event != nullptr;
}

// The synchronous part shared by ReadFile and WriteFile: a transfer that ended at once
// also fills the caller's OVERLAPPED and sets its event.
template <class Transfer>
BOOL transfer(HANDLE handle, const void* buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED ov,
              Transfer run) {
    auto object = lookupAs<IoObject>(handle);
    if (!object)
        return FALSE;
    // A null buffer is allowed for a transfer of zero bytes.
    if (length && !buffer)
        return fail(ERROR_NOACCESS, FALSE);
    // The byte count needs somewhere to go, either the OVERLAPPED or the caller's variable.
    if (!ov && !bytes)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::shared_ptr<EventObject> event;
    // Checked before beginRequest, so a bad event handle leaves the OVERLAPPED and the object's
    // signal untouched.
    if (!overlappedEvent(ov, &event))
        return FALSE;
    object->beginRequest(ov, event.get());
    DWORD moved = 0;
    // Runs without the dispatcher lock, which is taken again only to publish the result.
    DWORD error = run(*object, &moved);
    {
        std::lock_guard lock(dispatcherLock());
        object->endRequestLocked(ov, event.get(), error, moved);
    }
    // Written on failure too, with whatever count the operation reported, or 0 if it was refused.
    if (bytes)
        *bytes = moved;
    return error == ERROR_SUCCESS ? TRUE : fail(error, FALSE);
}

} // namespace

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return transfer(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped,
                    [&](IoObject& o, DWORD* moved) {
                        return o.read(lpBuffer, nNumberOfBytesToRead, moved, lpOverlapped);
                    });
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return transfer(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped,
                    [&](IoObject& o, DWORD* moved) {
                        return o.write(lpBuffer, nNumberOfBytesToWrite, moved, lpOverlapped);
                    });
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    auto object = lookupAs<IoObject>(hDevice);
    if (!object)
        return FALSE;
    if ((nInBufferSize && !lpInBuffer) || (nOutBufferSize && !lpOutBuffer))
        return fail(ERROR_NOACCESS, FALSE);
    // An overlapped handle needs an OVERLAPPED; a synchronous one needs either that or a place for
    // the byte count.
    if (object->overlapped() ? !lpOverlapped : (!lpOverlapped && !lpBytesReturned))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::shared_ptr<EventObject> event;
    if (!overlappedEvent(lpOverlapped, &event))
        return FALSE;
    DWORD bytes = 0;
    // The request receives its own reference to the event, so the event object outlives a close of
    // its handle while the request is pending.
    DWORD error = object->deviceControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                        nOutBufferSize, &bytes, lpOverlapped, std::move(event));
    // The result is not known yet, so *lpBytesReturned is left alone; GetOverlappedResult fetches
    // the count later.
    if (error == ERROR_IO_PENDING)
        return fail(ERROR_IO_PENDING, FALSE);
    if (lpBytesReturned)
        *lpBytesReturned = bytes;
    return error == ERROR_SUCCESS ? TRUE : fail(error, FALSE);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    auto object = lookupAs<IoObject>(hFile);
    if (!object)
        return FALSE;
    if (!lpOverlapped || !lpNumberOfBytesTransferred)
        return fail(ERROR_NOACCESS, FALSE);
    // A request that has already ended skips the wait and goes straight to its stored result.
    if (!HasOverlappedIoCompleted(lpOverlapped)) {
        if (!bWait)
            return fail(ERROR_IO_INCOMPLETE, FALSE);
        std::shared_ptr<EventObject> event;
        if (!overlappedEvent(lpOverlapped, &event))
            return FALSE;
        // Without an event the wait is on the I/O object, which signals when one of its requests
        // ends, not necessarily this one. That is why the status is checked again after the wait.
        WaitablePtr target = event ? WaitablePtr(event) : WaitablePtr(object);
        if (waitForObjects(std::span(&target, 1), false, INFINITE) != WAIT_OBJECT_0)
            return FALSE;
        if (!HasOverlappedIoCompleted(lpOverlapped))
            return fail(ERROR_IO_INCOMPLETE, FALSE); // the event was set by someone else
    }
    *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    // Undoes statusFromWin32: error 995 was stored as 0xC00703E3, and its low 16 bits give 995
    // again.
    DWORD error = win32FromStatus(lpOverlapped->Internal);
    return error == ERROR_SUCCESS ? TRUE : fail(error, FALSE);
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    auto object = lookupAs<IoObject>(hFile);
    if (!object)
        return FALSE;
    // Only the calling thread's requests are concerned. Kinds that don't override cancelThreadIo
    // do nothing, and the call still succeeds.
    object->cancelThreadIo(GetCurrentThreadId());
    return TRUE;
}
