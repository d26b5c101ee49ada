// Adapts the I/O manager's boundary to the device interface registry of the user-mode
// stand-in. This file sees only user-mode declarations.
#include "io_boundary.h"

#include <k317win32_device.h>

#include <algorithm>
#include <iterator>

namespace k317kernel::boundary {
namespace {

// Presents a user-mode request through the kernel side's Request interface. It holds its own copy
// of the request pointer, so the buffers and the completion stay reachable while an IRP is
// pending.
class BridgedRequest final : public Request {
public:
    explicit BridgedRequest(k317device::IoRequestPtr request) : request_(std::move(request)) {}

    uint32_t controlCode() const override { return request_->controlCode(); }
    const void* inputBuffer() const override { return request_->inputBuffer(); }
    uint32_t inputLength() const override { return request_->inputLength(); }
    void* outputBuffer() const override { return request_->outputBuffer(); }
    uint32_t outputLength() const override { return request_->outputLength(); }
    uintptr_t fileContext() const override { return request_->fileContext(); }
    // The identity is that of the wrapped request, not of this wrapper: BridgedProvider::cancel
    // has only the wrapped request and must arrive at the same key.
    const void* key() const override { return request_.get(); }
    void complete(uint32_t win32Error, uint32_t bytes) override {
        request_->complete(win32Error, bytes);
    }

private:
    const k317device::IoRequestPtr request_;
};

// Passes the registry's calls on to the kernel-side device, wrapping each control request on the
// way.
class BridgedProvider final : public k317device::DeviceProvider {
public:
    explicit BridgedProvider(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    DWORD create(DWORD desiredAccess, DWORD shareMode, uintptr_t* fileContext) override {
        return device_->create(desiredAccess, shareMode, fileContext);
    }
    // The result comes straight from the device: true means the request is pending, false that it
    // has already been completed.
    bool deviceControl(const k317device::IoRequestPtr& request) override {
        return device_->deviceControl(std::make_shared<BridgedRequest>(request));
    }
    // Passes the raw pointer as the key, equal to what BridgedRequest::key() gave when the request
    // was sent. No new wrapper is needed to find it.
    void cancel(const k317device::IoRequestPtr& request) override {
        device_->cancel(request->fileContext(), request.get());
    }
    void cleanup(uintptr_t fileContext) override { device_->cleanup(fileContext); }
    void close(uintptr_t fileContext) override { device_->close(fileContext); }

private:
    const std::shared_ptr<Device> device_;
};

} // namespace

// Rebuilds the GUID field by field, because the boundary describes it without the Windows type.
// The provider made here shares ownership of the device.
std::string registerInterface(const InterfaceClass& interfaceClass, const std::string& instanceId,
                              std::shared_ptr<Device> device) {
    GUID guid{interfaceClass.data1, interfaceClass.data2, interfaceClass.data3, {}};
    std::copy(std::begin(interfaceClass.data4), std::end(interfaceClass.data4), guid.Data4);
    return k317device::RegisterDeviceInterface(
        guid, instanceId, std::make_shared<BridgedProvider>(std::move(device)));
}

bool setInterfaceState(const std::string& path, bool enabled) {
    return k317device::SetDeviceInterfaceState(path, enabled);
}

void unregisterInterface(const std::string& path) {
    k317device::UnregisterDeviceInterface(path);
}

} // namespace k317kernel::boundary
