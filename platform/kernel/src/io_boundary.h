// The system-call boundary between the user-mode stand-in and the I/O manager, in plain types
// only: the two sides declare the same names differently (GUID, STATUS_PENDING), so neither
// includes the other's headers. user_bridge.cpp adapts it to k317win32_device.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace k317kernel::boundary {

// One user-mode device-control request; its buffers are the caller's.
class Request {
public:
    virtual ~Request() = default;
    virtual uint32_t controlCode() const = 0;
    virtual const void* inputBuffer() const = 0;
    virtual uint32_t inputLength() const = 0;
    virtual void* outputBuffer() const = 0;
    virtual uint32_t outputLength() const = 0;
    virtual uintptr_t fileContext() const = 0;
    // Identifies the request when it is cancelled.
    virtual const void* key() const = 0;
    virtual void complete(uint32_t win32Error, uint32_t bytes) = 0;
};

// The kernel side of one device interface.
class Device {
public:
    virtual ~Device() = default;
    // 0 with *fileContext set, or the Win32 error of the failed open.
    virtual uint32_t create(uint32_t desiredAccess, uint32_t shareMode, uintptr_t* fileContext) = 0;
    // True when the request is pending (it completes later).
    virtual bool deviceControl(std::shared_ptr<Request> request) = 0;
    virtual void cancel(uintptr_t fileContext, const void* requestKey) = 0;
    virtual void cleanup(uintptr_t fileContext) = 0;
    virtual void close(uintptr_t fileContext) = 0;
};

struct InterfaceClass {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

std::string registerInterface(const InterfaceClass& interfaceClass, const std::string& instanceId,
                              std::shared_ptr<Device> device);
bool setInterfaceState(const std::string& path, bool enabled);
void unregisterInterface(const std::string& path);

} // namespace k317kernel::boundary
