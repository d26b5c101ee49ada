// Driver initialisation and AddDevice: one device object per receiver on a USB bus.
#include "driver/device_control.h"
#include "driver/pnp_dispatch.h"

#include <wdmguid.h>

namespace {

const GUID K317InterfaceClass = K317_INTERFACE_CLASS_INIT;

VOID DriverUnload(PDRIVER_OBJECT) {}

// Must finish before the device joins the stack, since requests can arrive from then on.
// LowerDevice and InterfaceName stay zero here; CreateDeviceObject fills them in.
VOID InitializeExtension(DeviceExtension* ext, PDRIVER_OBJECT driver, PDEVICE_OBJECT physical,
                         PDEVICE_OBJECT device) {
    RtlZeroMemory(ext, sizeof *ext);
    ext->DriverObjectField = driver;
    ext->PhysicalDevice = physical;
    ext->DeviceObject = device;
    ext->Connected = 1;
    ext->DeviceState = NotStarted;
    // Matches NotStarted: device-control requests wait in HoldQueue until the queue mode is
    // changed.
    ext->QueueMode = QueueHold;
    KeInitializeMutex(&ext->DeviceMutex, 0);
    KeInitializeSpinLock(&ext->OpenLock);
    KeInitializeSpinLock(&ext->QueueLock);
    InitializeListHead(&ext->HoldQueue);
    // Both events agree with an IoCount of 1, the base count alone: no request is in progress, so
    // StopEvent is set, and the count is not 0, so RemoveEvent is clear.
    KeInitializeEvent(&ext->StopEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&ext->RemoveEvent, NotificationEvent, FALSE);
    ext->IoCount = 1;
    KeInitializeSpinLock(&ext->IoCountLock);
    for (ULONG c = 0; c < 2; ++c) {
        StreamChannel& channel = ext->Channels[c];
        channel.Index = c;
        ExInitializeResourceLite(&channel.ChannelResource);
        KeInitializeSpinLock(&channel.ChannelLock);
    }
    ext->SystemPower = PowerSystemWorking;
    ext->DevicePower = PowerDeviceD0;
    ext->Ops = K317DeviceOps;
    KeInitializeEvent(&ext->UrbIdle, NotificationEvent, FALSE);
    // One unit with a limit of one makes this a lock without an owning thread. DownloadFpga holds
    // it for a whole image.
    KeInitializeSemaphore(&ext->ConfigSemaphore, 1, 1);
}

VOID DiscardDevice(DeviceExtension* ext) {
    // The system keeps initialised resources on a list, so they must be deleted before
    // IoDeleteDevice can free the extension that contains them.
    for (StreamChannel& channel : ext->Channels)
        ExDeleteResourceLite(&channel.ChannelResource);
    IoDeleteDevice(ext->DeviceObject);
}

NTSTATUS CreateDeviceObject(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     0, TRUE, &device);
    if (!NT_SUCCESS(status))
        return status;
    device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    DeviceExtension* ext = ExtensionOf(device);
    InitializeExtension(ext, driver, physical, device);
    ext->LowerDevice = IoAttachDeviceToDeviceStack(device, physical);
    // Nothing is attached at this point, so there is nothing to detach, unlike in the failure path
    // further down.
    if (!ext->LowerDevice) {
        DiscardDevice(ext);
        return STATUS_DEVICE_REMOVED;
    }
    // The power manager keeps one device power state per stack: the report counts once the
    // device is part of it.
    POWER_STATE power;
    power.DeviceState = PowerDeviceD0;
    PoSetPowerState(device, DevicePowerState, power);
    // This only registers the interface; applications cannot find it until it is enabled. On
    // success the system allocates the InterfaceName buffer, which the driver must later free.
    status = IoRegisterDeviceInterface(physical, &K317InterfaceClass, nullptr, &ext->InterfaceName);
    if (!NT_SUCCESS(status)) {
        IoDetachDevice(ext->LowerDevice);
        DiscardDevice(ext);
        return status;
    }
    // Comes last, because the I/O manager lets no one open or attach to the device while the flag
    // is set.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
    GUID busType;
    ULONG length = 0;
    const NTSTATUS status =
        IoGetDeviceProperty(physical, DevicePropertyBusTypeGuid, sizeof busType, &busType, &length);
    if (!NT_SUCCESS(status))
        return status;
    // The bus is checked before a device object exists, so a refusal has nothing to undo.
    if (!IsEqualGUID(busType, GUID_BUS_TYPE_USB))
        return STATUS_UNSUCCESSFUL;
    return CreateDeviceObject(driver, physical);
}

} // namespace

// Only fills in the entry points; devices appear later through AddDevice. Major functions not set
// here keep the I/O manager's default, which fails the request.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverUnload = DriverUnload;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}
