// A receiver opened through the flat interface, closed when it goes out of scope, so that a test
// that stops early never leaves a handle that would keep its receiver from being removed.
#pragma once

#include <K317API.h>

namespace usb_end_to_end {

class ReceiverHandle {
public:
    explicit ReceiverHandle(const char* serialNumber)
        : handle_(OpenDevice(serialNumber)), openError_(GetLastError()) {}
    ~ReceiverHandle() { Close(); }
    ReceiverHandle(const ReceiverHandle&) = delete;
    ReceiverHandle& operator=(const ReceiverHandle&) = delete;

    bool IsOpen() const { return handle_ != K317_INVALID_HANDLE; }
    DWORD OpenError() const { return openError_; }
    uint32_t operator*() const { return handle_; }

    BOOL Close() {
        if (!IsOpen())
            return TRUE;
        const BOOL closed = CloseDevice(handle_);
        handle_ = K317_INVALID_HANDLE;
        return closed;
    }

private:
    uint32_t handle_;
    DWORD openError_;
};

} // namespace usb_end_to_end
