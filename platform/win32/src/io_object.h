// The common base of handles that ReadFile, WriteFile, DeviceIoControl, GetOverlappedResult
// and CancelIo accept: devices, files and pipe ends. Like the real file object it signals
// when one of its requests completes, for GetOverlappedResult without an event.
#pragma once

#include "event_object.h"
#include "waitable.h"

namespace k317w32 {

// OVERLAPPED.Internal holds an NTSTATUS: 0, STATUS_PENDING, or a Win32 error in the
// FACILITY_WIN32 form.
constexpr ULONG_PTR kStatusFromWin32 = 0xC0070000u;
inline ULONG_PTR statusFromWin32(DWORD error) {
    return error == 0 ? 0 : (kStatusFromWin32 | (error & 0xFFFF));
}
inline DWORD win32FromStatus(ULONG_PTR status) {
    if (status == 0)
        return ERROR_SUCCESS;
    return (status & 0xFFFF0000u) == kStatusFromWin32 ? DWORD(status & 0xFFFF) : ERROR_GEN_FAILURE;
}

class IoObject : public Waitable {
public:
    explicit IoObject(bool overlapped) : overlapped_(overlapped) {}

    bool overlapped() const { return overlapped_; }
    bool isSignalledFor(const ThreadObject&) const override { return signalled_; }
    bool satisfy(ThreadObject&) override { return false; }

    // Each returns the Win32 error of a transfer that has ended (0 for success) with the
    // bytes moved; kinds that lack an operation refuse it. Files take the position from
    // `ov` when one is given.
    virtual DWORD read(void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED* ov);
    virtual DWORD write(const void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED* ov);
    // Overlapped device control ends through `completion` (ov may be null for a synchronous
    // handle); the default refuses it.
    virtual DWORD deviceControl(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                                DWORD* bytes, OVERLAPPED* ov, std::shared_ptr<EventObject> event);
    // CancelIo: the calling thread's pending requests.
    virtual void cancelThreadIo(DWORD) {}
    // The POSIX descriptor behind a file or pipe (for a child's standard handles), or -1.
    virtual int descriptor() const { return -1; }

    // Marks the start and the end of a request, as the I/O manager does with the file
    // object, the caller's OVERLAPPED and its event.
    void beginRequest(OVERLAPPED* ov, EventObject* event);
    void endRequestLocked(OVERLAPPED* ov, EventObject* event, DWORD error, DWORD bytes);

private:
    const bool overlapped_;
    bool signalled_ = false;
};

using IoObjectPtr = std::shared_ptr<IoObject>;

} // namespace k317w32
