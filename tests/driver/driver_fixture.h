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

// The driver's pool tag.
inline constexpr char kDriverTag[] = "713K";

struct Overlapped : OVERLAPPED {
    Overlapped() : OVERLAPPED{} { hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
};

// How a request ended: the Win32 error, the bytes moved.
// Real-time limits end only a test that would otherwise hang; no test measures time.
inline constexpr DWORD kHangLimitMs = 20000;

struct Outcome {
    DWORD Error;
    DWORD Bytes;
    bool operator==(const Outcome&) const = default;
};

// An overlapped request sent and left running. Its outcome is read from the OVERLAPPED, so it
// can also be read after the handle was closed.
class PendingRequest {
public:
    PendingRequest(HANDLE device, DWORD code, const void* in = nullptr, DWORD inLength = 0,
                   void* out = nullptr, DWORD outLength = 0);
    // A request still running is cancelled and waited for (from the thread that sent it).
    ~PendingRequest();
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // The driver returned STATUS_PENDING: the request was accepted and has not ended yet.
    bool pended() const { return pended_; }
    bool done() const;
    // Accepted and still running.
    bool running() const { return pended_ && !done(); }
    // Waits for the end; one that does not come within a long real-time limit fails the test
    // and the request is cancelled (from the thread that sent it).
    Outcome wait();

private:
    HANDLE device_;
    Overlapped ov_;
    bool pended_ = false;
    DWORD immediateError_ = ERROR_SUCCESS;
};

class DriverFixture : public testing::Test {
public:
    using Outcome = k317driver_test::Outcome;

    // One synchronous request (overlapped, then waited for): the Win32 error, the bytes moved.
    static Outcome request(HANDLE device, DWORD code, const void* in = nullptr, DWORD inLength = 0,
                           void* out = nullptr, DWORD outLength = 0);
    // A request of one input value.
    template <typename T>
    static Outcome requestWith(HANDLE device, DWORD code, T value) {
        return request(device, code, &value, sizeof value);
    }
    static std::vector<uint8_t> fpgaImage();
    // A setup of channel c for a low DDC type with `count` coefficients.
    static StartParams startParams(uint32_t channel, uint32_t count = 4);
    // Setup and run of channel c with startParams(c).
    static void startChannel(HANDLE device, uint32_t channel);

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

    // Open, FPGA loaded: what the library does at power on.
    HANDLE openLoaded(const std::string& path);
    // How many pool blocks of the tag the driver still holds.
    size_t driverBlocks(const std::string& tag = kDriverTag) const;

    _DRIVER_OBJECT* driver_ = nullptr;

private:
    std::vector<std::unique_ptr<k317usb::PluggedReceiver>> receivers_;
    std::vector<HANDLE> handles_;
};

} // namespace k317driver_test
