// Plug-and-play and power tests of the driver from user mode: requests left in flight while
// the system thread sends its requests, and the kernel statuses those requests end with.
#pragma once

#include "driver_fixture.h"

#include <k317usb_receiver.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace k317driver_test {

// Plug-and-play minor codes, power states and kernel statuses as the system uses them (user
// mode does not declare them).
namespace pnp {
inline constexpr uint8_t QueryRemove = 0x01;
inline constexpr uint8_t CancelRemove = 0x03;
inline constexpr uint8_t QueryCapabilities = 0x09;
} // namespace pnp

inline constexpr int kSystemWorking = 1;
inline constexpr int kSystemSleeping3 = 4;
inline constexpr int kSystemHibernate = 5;
inline constexpr int kDeviceD0 = 1;
inline constexpr int kDeviceD3 = 4;

inline constexpr int32_t kStatusDeviceBusy = int32_t(0x80000011u);
inline constexpr int32_t kStatusDeletePending = int32_t(0xC0000056u);
inline constexpr int32_t kStatusInsufficientResources = int32_t(0xC000009Au);

// Win32 errors of the kernel statuses the requests end with.
inline constexpr DWORD kErrorNoSuchDevice = 2;  // STATUS_NO_SUCH_DEVICE
inline constexpr DWORD kErrorPowerState = 21;   // STATUS_POWER_STATE_INVALID
inline constexpr DWORD kErrorUnsuccessful = 31; // STATUS_UNSUCCESSFUL
inline constexpr DWORD kErrorIoTimeout = 121;   // STATUS_IO_TIMEOUT
inline constexpr DWORD kErrorCancelled = 995;   // STATUS_CANCELLED

// True once `count` threads more than `baseline` are blocked in kernel waits.
inline bool WaitForBlockedWaiters(size_t baseline, size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
    while (k317kernel::BlockedWaiters() < baseline + count) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class LifecycleFixture : public DriverFixture {
protected:
    k317kernel::DeviceNode& node(size_t i = 0) { return plugged(i).node(); }

    // Runs a plug-and-play or power request on a system thread of its own.
    static std::future<k317kernel::NtStatus>
    onSystemThread(std::function<k317kernel::NtStatus()> send) {
        return std::async(std::launch::async, std::move(send));
    }
    static bool done(const std::future<k317kernel::NtStatus>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // A request in progress until the kernel clock passes its 5 s time-out: a calibration read
    // that the device never answers. Returns once the request waits for the device.
    std::future<Outcome> requestInProgress(HANDLE device) {
        receiver().setControlFault(0xC4, k317usb::ControlFault::NoAnswer);
        const size_t baseline = k317kernel::BlockedWaiters();
        auto inProgress = std::async(std::launch::async, [this, device] {
            return request(device, IoctlReadCalibration, nullptr, 0, calibration_.data(),
                           DWORD(calibration_.size()));
        });
        EXPECT_TRUE(WaitForBlockedWaiters(baseline, 1));
        return inProgress;
    }

    k317kernel::ManualClock kernelClock_; // kernel time-outs end only when a test moves it

private:
    std::vector<uint8_t> calibration_ = std::vector<uint8_t>(64);
};

} // namespace k317driver_test
