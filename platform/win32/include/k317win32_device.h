// The user-mode half of the system-call boundary for device I/O. A kernel registers its
// device interfaces here and receives, for each open of an interface path, the create,
// device-control, cancel, cleanup and close requests that user-mode handles make.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#if defined(K317WIN32_BUILD)
#define K317WIN32_DEVICE_API __attribute__((visibility("default")))
#else
#define K317WIN32_DEVICE_API
#endif

namespace k317device {

// One device-control request in flight. Its buffers are the caller's and stay valid until
// the request is completed; the provider completes it exactly once, from any thread.
class IoRequest {
public:
    virtual ~IoRequest() = default;
    virtual DWORD controlCode() const = 0;
    virtual const void* inputBuffer() const = 0;
    virtual DWORD inputLength() const = 0;
    virtual void* outputBuffer() const = 0;
    virtual DWORD outputLength() const = 0;
    // The thread that sent the request (GetCurrentThreadId); CancelIo cancels by it.
    virtual DWORD threadId() const = 0;
    // The context that the provider's create gave this open.
    virtual uintptr_t fileContext() const = 0;
    // Ends the request with a Win32 error code (0 for success) and the byte count the caller
    // sees. A second completion changes nothing and returns false.
    virtual bool complete(DWORD error, DWORD bytes) = 0;
};

using IoRequestPtr = std::shared_ptr<IoRequest>;

// Implemented by the kernel side, once per registered interface. Calls come from any
// user-mode thread, concurrently.
class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    // CreateFileA of the interface path: 0 with *fileContext set, or the Win32 error the
    // open fails with (ERROR_BUSY for an exclusive device already open, ...).
    virtual DWORD create(DWORD desiredAccess, DWORD shareMode, uintptr_t* fileContext) = 0;
    // Returns true when the request is pending: it is completed later. Returning false
    // means it was completed before the call returned.
    virtual bool deviceControl(const IoRequestPtr& request) = 0;
    // CancelIo by the request's thread: the provider ends the request soon (usually with
    // ERROR_OPERATION_ABORTED); cancelling one that is just completing is harmless.
    virtual void cancel(const IoRequestPtr& request) = 0;
    // The last handle of an open was closed: its pending requests are to be completed.
    virtual void cleanup(uintptr_t fileContext) = 0;
    // The open is gone: no request of it is pending and none will come. It may be called
    // on the thread that drops the last reference, which can be a completing one.
    virtual void close(uintptr_t fileContext) = 0;
};

// Registers an interface of `interfaceClass` for the device instance `instanceId` (for
// example "USB\VID_1234&PID_5678\SN0001") and returns its path, which CreateFileA opens
// and SetupAPI lists. A new interface is disabled until enabled.
K317WIN32_DEVICE_API std::string RegisterDeviceInterface(const GUID& interfaceClass,
                                                         const std::string& instanceId,
                                                         std::shared_ptr<DeviceProvider> provider);
// Enabled interfaces are present: they are listed and can be opened. Opens made earlier
// stay usable either way. False when the path is not registered.
K317WIN32_DEVICE_API bool SetDeviceInterfaceState(const std::string& path, bool enabled);
K317WIN32_DEVICE_API bool UnregisterDeviceInterface(const std::string& path);

struct DeviceInterfaceEntry {
    GUID interfaceClass;
    std::string path;
    bool enabled;
};
// The registered interfaces in registration order; SetupAPI enumerates this list.
K317WIN32_DEVICE_API std::vector<DeviceInterfaceEntry> ListDeviceInterfaces();

} // namespace k317device
