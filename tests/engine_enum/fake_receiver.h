// Receivers as their driver presents them to enumeration: an exclusive device interface of the
// receiver's class that answers the driver-version and identity requests. Registered for the
// lifetime of the object.
#pragma once

#include <k317win32_device.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "include/K317API.h"
#include "include/K317Protocol.h"

// The receiver's device interface class {C2B898CD-5376-4560-99E7-75E60BEC1906}.
inline constexpr GUID kReceiverInterfaceClass = {
    0xC2B898CD, 0x5376, 0x4560, {0x99, 0xE7, 0x75, 0xE6, 0x0B, 0xEC, 0x19, 0x06}};

// The driver's side of a receiver: create admits one handle at a time, deviceControl answers at
// once, and close lets the next open in. Tests change the public fields to make it refuse or
// misreport, and should do so before a scan starts, since only the counters and the open flag are
// atomic.
class FakeReceiverDriver : public k317device::DeviceProvider {
public:
    uint32_t version = 1;
    bool answersVersion = true;
    bool answersIdentity = true;
    DeviceConfig config = {};
    // Atomic because a test may read the counters while an enumeration runs on another thread.
    std::atomic<int> opens{0};  // successful creates
    std::atomic<int> closes{0}; // opens that ended

    DWORD create(DWORD, DWORD, uintptr_t* context) override {
        // Tests and sets the flag in one step, so two simultaneous creates cannot both succeed. A
        // refused create leaves the flag set for the current holder and is not counted.
        if (open_.exchange(true)) {
            return ERROR_BUSY;
        }
        ++opens;
        *context = 1;
        return ERROR_SUCCESS;
    }

    // Completes the request exactly once on each path. A request whose answer is switched off
    // falls through to ERROR_INVALID_FUNCTION, like an unknown control code.
    bool deviceControl(const k317device::IoRequestPtr& request) override {
        if (request->controlCode() == IoctlGetDriverVersion && answersVersion) {
            return answer(*request, &version, sizeof(version));
        }
        if (request->controlCode() == IoctlGetDeviceConfig && answersIdentity) {
            return answer(*request, &config, sizeof(config));
        }
        request->complete(ERROR_INVALID_FUNCTION, 0);
        return false;
    }

    // Nothing to cancel, since deviceControl never leaves a request pending.
    void cancel(const k317device::IoRequestPtr&) override {}
    void cleanup(uintptr_t) override {}
    void close(uintptr_t) override {
        ++closes;
        // Cleared after counting, so whoever opens next finds this close already in the counter.
        open_ = false;
    }

private:
    // Insists on an output buffer of exactly the answer's size: a larger one is refused as well,
    // and nothing is copied then.
    static bool answer(k317device::IoRequest& request, const void* data, DWORD size) {
        if (request.outputLength() != size) {
            request.complete(ERROR_INVALID_PARAMETER, 0);
            return false;
        }
        std::memcpy(request.outputBuffer(), data, size);
        request.complete(ERROR_SUCCESS, size);
        return false;
    }

    std::atomic<bool> open_{false};
};

// One plugged receiver: its driver and its registered, enabled interface.
class FakeReceiver {
public:
    explicit FakeReceiver(const char* serialNumber, uint8_t interfaceByte = 0,
                          const std::string& instanceId = {})
        : driver_(std::make_shared<FakeReceiverDriver>()) {
        driver_->config.Interface = interfaceByte;
        driver_->config.VersionA = 0x0102;
        driver_->config.VersionB = 0x0304;
        // Copies at most one character less than the field holds; config started zeroed, so the
        // last byte stays the terminator even for a serial number that is too long.
        std::strncpy(driver_->config.SerialNumber, serialNumber,
                     sizeof(driver_->config.SerialNumber) - 1);
        path_ = k317device::RegisterDeviceInterface(
            kReceiverInterfaceClass,
            instanceId.empty() ? std::string("USB\\K317\\") + serialNumber : instanceId, driver_);
        // Presence is separate from registration: setPresent(false) later hides the receiver but
        // keeps its path and driver.
        k317device::SetDeviceInterfaceState(path_, true);
    }
    ~FakeReceiver() { k317device::UnregisterDeviceInterface(path_); }
    FakeReceiver(const FakeReceiver&) = delete;
    FakeReceiver& operator=(const FakeReceiver&) = delete;

    FakeReceiverDriver& driver() { return *driver_; }
    const std::string& path() const { return path_; }
    void setPresent(bool present) { k317device::SetDeviceInterfaceState(path_, present); }

private:
    std::shared_ptr<FakeReceiverDriver> driver_;
    std::string path_;
};
