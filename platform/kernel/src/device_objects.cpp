/*
 * Creates, stacks and deletes device objects, and answers the bus type query for physical ones.
 * Each object sits in a block with its I/O manager part, and a reference count decides when that
 * block is freed. IoDeleteDevice therefore only marks and unlinks the object, then drops the
 * reference it was created with. One lock covers changes to the attachment links, the drivers'
 * device lists and the deleted flag. A device must be detached from the one below it, and have
 * nothing attached above, before it is deleted.
 */
#include "device_objects.h"
#include "bug_check.h"
#include "kernel_thread.h"

#include <k317kernel_bus.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace k317kernel {
namespace {

constexpr CSHORT kDeviceObjectType = 3;

// The object must stay the first member, because blockOf casts a device pointer straight back to
// its block. The driver's extension is allocated separately, as its size is known only at run
// time.
struct DeviceBlock {
    DEVICE_OBJECT object{};
    _DEVOBJ_EXTENSION io;
    void* extension = nullptr;
};

// Guards the attachment links of every stack.
std::mutex& stackLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

DeviceBlock* blockOf(PDEVICE_OBJECT device) {
    return reinterpret_cast<DeviceBlock*>(device);
}

void unlinkFromDriver(PDEVICE_OBJECT device) {
    PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
    // Walking the address of each link, not the devices, lets the head and a middle entry be
    // removed the same way. A device that is not in the list changes nothing.
    while (*link && *link != device)
        link = &(*link)->NextDevice;
    if (*link)
        *link = device->NextDevice;
}

} // namespace

PDEVICE_OBJECT createDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, DEVICE_TYPE type,
                                  ULONG characteristics, bool exclusive) {
    auto* block = new (std::nothrow) DeviceBlock;
    if (!block)
        return nullptr;
    // A zero size still allocates one byte, so null here means only that memory ran out; the
    // driver then sees a null DeviceExtension. The alignment must match the one given to operator
    // delete in dereferenceDevice.
    block->extension =
        ::operator new (extensionSize ? extensionSize : 1, std::align_val_t{16}, std::nothrow);
    if (!block->extension) {
        delete block;
        return nullptr;
    }
    std::memset(block->extension, 0, extensionSize);
    PDEVICE_OBJECT device = &block->object;
    device->Type = kDeviceObjectType;
    device->Size = sizeof(DEVICE_OBJECT);
    device->DriverObject = driver;
    device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    device->Characteristics = characteristics;
    device->DeviceExtension = extensionSize ? block->extension : nullptr;
    device->DeviceType = type;
    // A device alone needs one stack location; attaching it above another raises this.
    device->StackSize = 1;
    device->DeviceObjectExtension = &block->io;
    // The block is private until it enters the driver's list, so only the linking needs the lock.
    // New devices go to the head, newest first.
    std::lock_guard lock(stackLock());
    device->NextDevice = driver->DeviceObject;
    driver->DeviceObject = device;
    return device;
}

void referenceDevice(PDEVICE_OBJECT device) {
    extensionOf(device).references.fetch_add(1, std::memory_order_relaxed);
}

void dereferenceDevice(PDEVICE_OBJECT device) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes the other holders' writes visible before the memory is
    // freed.
    if (extensionOf(device).references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    DeviceBlock* block = blockOf(device);
    ::operator delete (block->extension, std::align_val_t{16});
    delete block;
}

PDEVICE_OBJECT referenceTopOf(PDEVICE_OBJECT device) {
    std::lock_guard lock(stackLock());
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    // Taken under the lock, because IoDeleteDevice needs the same lock before it drops its
    // reference. The top therefore cannot be freed between finding it and referencing it.
    referenceDevice(device);
    return device;
}

// Unlike referenceTopOf this adds no reference, so the caller must already keep the stack alive.
PDEVICE_OBJECT bottomOf(PDEVICE_OBJECT device) {
    std::lock_guard lock(stackLock());
    while (extensionOf(device).attachedTo)
        device = extensionOf(device).attachedTo;
    return device;
}

} // namespace k317kernel

using namespace k317kernel;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
    // Names are accepted and not kept: nothing here opens a device by its name. Opens through
    // a device interface reach the stack by its physical device object, so a function
    // device's Exclusive flag is only recorded.
    requireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    *DeviceObject = createDeviceObject(DriverObject, DeviceExtensionSize, DeviceType,
                                       DeviceCharacteristics, Exclusive);
    return *DeviceObject ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    requireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    {
        std::lock_guard lock(stackLock());
        _DEVOBJ_EXTENSION& io = extensionOf(DeviceObject);
        if (io.deleted)
            bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                     "IoDeleteDevice of a deleted device");
        if (io.attachedTo)
            bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                     "IoDeleteDevice of a device still attached to the device below it "
                     "(IoDetachDevice first)");
        if (DeviceObject->AttachedDevice)
            bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                     "IoDeleteDevice of a device that another device is attached to");
        // From here on an attach that finds this device on top fails, even while other references
        // keep its memory.
        io.deleted = true;
        unlinkFromDriver(DeviceObject);
    }
    dereferenceDevice(DeviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                           PDEVICE_OBJECT TargetDevice) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoAttachDeviceToDeviceStack");
    std::lock_guard lock(stackLock());
    if (extensionOf(SourceDevice).attachedTo)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "IoAttachDeviceToDeviceStack of a device that is already attached");
    // The new device lands on the top of the stack, not necessarily on TargetDevice. If B is
    // attached to A, attaching C to A links C above B and returns B.
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    if (extensionOf(top).deleted)
        return nullptr;
    top->AttachedDevice = SourceDevice;
    extensionOf(SourceDevice).attachedTo = top;
    // One location more than the device below: a stack of three holds sizes 1, 2 and 3 from the
    // bottom up.
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    return top;
}

// TargetDevice is the lower device, the one IoAttachDeviceToDeviceStack returned, not the device
// that is leaving.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    requireIrqlAtMost(PASSIVE_LEVEL, "IoDetachDevice");
    std::lock_guard lock(stackLock());
    PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
    if (!upper)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "IoDetachDevice of a device that nothing is attached to");
    extensionOf(upper).attachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    requireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    const PhysicalDevice* physical = extensionOf(DeviceObject).physical;
    if (!physical)
        return STATUS_INVALID_DEVICE_REQUEST; // not a physical device object
    if (DeviceProperty != DevicePropertyBusTypeGuid)
        return STATUS_INVALID_PARAMETER;
    const GUID* busType = physical->busType();
    if (!busType)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *ResultLength = sizeof(GUID);
    // The needed size is already stored, so a caller can pass a zero length to learn it and then
    // call again.
    if (BufferLength < sizeof(GUID))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, busType, sizeof(GUID));
    return STATUS_SUCCESS;
}
