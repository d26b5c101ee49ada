// Test support of the kernel stand-in: loading drivers, plugging physical devices under them,
// driving the plug-and-play and power managers, reading pool usage and replacing the kernel
// clock. The system's own code never includes this header. It declares no kernel types, so
// user-mode code (which includes <windows.h>) can use it beside kernel-mode code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _DRIVER_OBJECT;
struct _DEVICE_OBJECT;
struct _UNICODE_STRING;

namespace k317kernel {

using NtStatus = int32_t;
using DriverEntryRoutine = NtStatus (*)(_DRIVER_OBJECT*, _UNICODE_STRING*);

class PhysicalDevice; // k317kernel_bus.h
class Node;

// ---- Drivers ----
// Creates the driver object and runs DriverEntry; null (with *status) when it fails.
_DRIVER_OBJECT* LoadDriver(DriverEntryRoutine entry, const std::string& name,
                           NtStatus* status = nullptr);
// Runs DriverUnload and frees the driver object. Stops the system with a bug check when the
// driver still owns device objects or pool.
void UnloadDriver(_DRIVER_OBJECT* driver);

// ---- Plug and play: one node per plugged physical device ----
class DeviceNode {
public:
    explicit DeviceNode(std::shared_ptr<Node> node) : node_(std::move(node)) {}

    // What plugging gave: AddDevice's failure, else the start request's status.
    NtStatus plugStatus() const;
    // One plug-and-play request to the top of the stack, waited for (the calling thread is
    // the system thread that sends it). Returns its final status.
    NtStatus sendPnp(uint8_t minorFunction);
    NtStatus start();
    // Query stop, then stop, or cancel stop when the query fails (its status returned).
    NtStatus stop();
    // Orderly removal: query remove, then remove and the physical device goes; or cancel
    // remove when the query fails (its status returned).
    NtStatus remove();
    // The device is pulled out: surprise removal now, the remove request once the last
    // handle to it is closed (on a system thread).
    void unplug();
    // True once the remove request has completed and the physical device object is gone.
    bool waitRemoved(std::chrono::milliseconds limit);
    // A system power request (a SYSTEM_POWER_STATE value) sent to the stack, waited for.
    NtStatus setSystemPower(int systemState);
    // The device power state (a DEVICE_POWER_STATE value) last reported for the stack.
    int reportedDevicePower() const;
    // What the stack reported in its capabilities after start.
    bool surpriseRemovalOk() const;
    // The device interfaces registered for the device, in order.
    std::vector<std::string> interfacePaths() const;
    _DEVICE_OBJECT* physicalDeviceObject() const;

private:
    std::shared_ptr<Node> node_;
};

// AddDevice of `driver` for the device, then the start request.
DeviceNode PlugDevice(std::shared_ptr<PhysicalDevice> device, _DRIVER_OBJECT* driver);

// ---- Pool ----
struct PoolBlock {
    std::string tag; // the four tag characters as they lie in memory
    size_t bytes;
};
// The blocks the driver allocated (itself or through system routines) and has not freed.
std::vector<PoolBlock> OutstandingPool(_DRIVER_OBJECT* driver);
// Decides for each allocation whether it fails (true: the caller gets NULL); an empty
// function makes every allocation succeed again. IRPs come from tag "Irp ", MDLs from
// "Mdl ".
void SetPoolFailure(std::function<bool(const std::string& tag, size_t bytes)> fail);
// While set, MmGetSystemAddressForMdlSafe finds no mapping for an MDL it must map.
void FailSystemMappings(bool fail);

// ---- Time ----
// While it exists the kernel clock moves only when told: a wait with a time-out ends when
// advance() passes its deadline, and KeDelayExecutionThread and KeStallExecutionProcessor
// move the clock by their interval instead of blocking.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(std::chrono::nanoseconds interval); // 100 ns resolution
    std::chrono::nanoseconds elapsed() const;        // since the clock was installed
};

// Threads blocked in kernel waits (events, mutexes, semaphores, resources) right now: lets a
// test know that another thread has reached its wait.
size_t BlockedWaiters();

} // namespace k317kernel
