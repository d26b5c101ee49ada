// A small in-test driver for the end-to-end tests, in plain types so that user-mode test code
// (which includes <windows.h>) can drive it: a function driver that echoes, fills and sums
// buffers, completes with any status, keeps requests pending for the test, holds requests
// while its device is not started, and follows plug-and-play and power requests the way a
// USB function driver does.
#pragma once

#include <k317kernel_test.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

constexpr uint32_t controlCode(uint32_t function, uint32_t method) {
    return 0x22u << 16 | function << 2 | method;
}
// Output = input, as much as fits (buffered).
constexpr uint32_t kEcho = controlCode(0x800, 0);
// Fills the whole output buffer with input byte 0 (direct output).
constexpr uint32_t kFill = controlCode(0x801, 2);
// Reads the buffer (direct input) and answers the sum of its bytes as the byte count.
constexpr uint32_t kSum = controlCode(0x802, 1);
// Completes with the NTSTATUS given as input, its output filled with 0x5A.
constexpr uint32_t kStatus = controlCode(0x803, 0);
// Stays pending until CompleteOldestPending, a cancel or the handle's cleanup.
constexpr uint32_t kPend = controlCode(0x804, 0);
// Stays pending without a cancel routine: neither CancelIo nor cleanup ends it, only
// CompleteOldestPending.
constexpr uint32_t kPendThroughCleanup = controlCode(0x809, 0);
// Misuse: a blocking wait at DISPATCH_LEVEL.
constexpr uint32_t kWaitAtDispatch = controlCode(0x805, 0);
// Misuse: 64 bytes of pool tagged "713K", never freed.
constexpr uint32_t kLeak = controlCode(0x806, 0);
// Misuse: returns STATUS_PENDING without marking the request pending.
constexpr uint32_t kPendUnmarked = controlCode(0x807, 0);
// Misuse: reports one byte more than the output buffer holds.
constexpr uint32_t kOverReport = controlCode(0x808, 0);
// Misuse: returns to the caller still owning a kernel mutex.
constexpr uint32_t kKeepMutex = controlCode(0x80A, 0);

struct InterfaceClass {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
extern const InterfaceClass kInterfaceClass;

k317kernel::NtStatus DriverEntry(_DRIVER_OBJECT* driver, _UNICODE_STRING* registryPath);
// A physical device on a USB bus for the driver to attach to.
std::shared_ptr<k317kernel::PhysicalDevice> MakeDevice(const std::string& instanceId);

// Requests sent with kPend, kPendThroughCleanup or kPendUnmarked that still wait.
size_t PendingCount();
// Completes the oldest of them with `bytes` of `fill`, from the calling thread.
bool CompleteOldestPending(uint8_t fill, uint32_t bytes);
// What the driver has seen since its device was added, in order ("create", "cleanup",
// "close", "held", "start", "D4", ...).
std::vector<std::string> Journal();

} // namespace loopback
