// The K317 driver loaded into the kernel stand-in with simulated receivers plugged in below it,
// reached from user mode through its device interface as the library reaches it.
#pragma once

#include <k317kernel_test.h>
#include <k317usb_bus.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "include/K317Protocol.h"

#include <memory>
#include <string>
#include <vector>

extern "C" k317kernel::NtStatus DriverEntry(_DRIVER_OBJECT* driver, _UNICODE_STRING* registry);

namespace k317driver_test {

// Kernel statuses as the driver completes them (user mode does not declare them).
inline constexpr int32_t kStatusSuccess = 0;

struct Overlapped : OVERLAPPED {
    Overlapped() : OVERLAPPED{} { hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
};

class DriverFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a receiver under the driver; its device interface path.
    std::string plug(k317usb::ReceiverConfig config = {},
                     std::shared_ptr<k317usb::Clock> clock = k317usb::RealClock());
    k317usb::PluggedReceiver& plugged(size_t i = 0) { return *receivers_.at(i); }
    k317usb::SimulatedReceiver& receiver(size_t i = 0) { return plugged(i).receiver(); }

    // Opens the interface for reading and writing with no sharing, overlapped.
    HANDLE open(const std::string& path);
    void close(HANDLE handle);

    // One synchronous request (overlapped, then waited for): the Win32 error, the bytes moved.
    struct Outcome {
        DWORD Error;
        DWORD Bytes;
    };
    static Outcome request(HANDLE device, DWORD code, const void* in = nullptr, DWORD inLength = 0,
                           void* out = nullptr, DWORD outLength = 0);
    // Open, FPGA loaded: what the library does at power on.
    HANDLE openLoaded(const std::string& path);
    static std::vector<uint8_t> fpgaImage();
    // A setup of channel c for a low DDC type with `count` coefficients.
    static StartParams startParams(uint32_t channel, uint32_t count = 4);

    _DRIVER_OBJECT* driver_ = nullptr;

private:
    std::vector<std::unique_ptr<k317usb::PluggedReceiver>> receivers_;
    std::vector<HANDLE> handles_;
};

} // namespace k317driver_test
