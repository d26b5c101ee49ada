// Device objects and their stacks: the I/O manager's part of each device object, references
// that keep a deleted device's memory until its last user lets go, and the walk to the top
// and the bottom of a stack.
#pragma once

#include <wdm.h>

#include <atomic>
#include <memory>
#include <string>

namespace k317kernel {
class Node;
class PhysicalDevice;
} // namespace k317kernel

struct _DEVOBJ_EXTENSION {
    PDEVICE_OBJECT attachedTo = nullptr; // the device below, while attached
    bool deleted = false;
    DEVICE_POWER_STATE power = PowerDeviceUnspecified;
    std::atomic<int> references{1}; // the device's own until IoDeleteDevice, plus users
    // Physical device objects only: the plugged device and its node.
    k317kernel::PhysicalDevice* physical = nullptr;
    std::shared_ptr<k317kernel::Node> node;
};

namespace k317kernel {

inline _DEVOBJ_EXTENSION& extensionOf(PDEVICE_OBJECT device) {
    return *device->DeviceObjectExtension;
}

PDEVICE_OBJECT createDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, DEVICE_TYPE type,
                                  ULONG characteristics, bool exclusive);
void referenceDevice(PDEVICE_OBJECT device);
void dereferenceDevice(PDEVICE_OBJECT device);
// The device at the top of the stack that holds `device`, referenced.
PDEVICE_OBJECT referenceTopOf(PDEVICE_OBJECT device);
// The physical device object at the bottom of the stack.
PDEVICE_OBJECT bottomOf(PDEVICE_OBJECT device);

// Creates a driver object and runs its entry; null when the entry fails.
PDRIVER_OBJECT loadDriver(PDRIVER_INITIALIZE entry, const std::string& name, NTSTATUS* status);

} // namespace k317kernel
