// Physical device objects: the bus driver that owns them routes each IRP reaching the bottom
// of a stack to its PhysicalDevice, whose defaults answer as a bus driver does.
#include "device_objects.h"
#include "pnp_node.h"

#include <wdmguid.h>

#include <usbioctl.h>

namespace k317kernel {
namespace {

// Serves every major function of the bus driver. It relies on Node::plug having set the
// extension's `physical` before any IRP can arrive; the virtual call then lets a derived device
// replace a default.
NTSTATUS busDispatch(PDEVICE_OBJECT device, PIRP irp) {
    PhysicalDevice* physical = extensionOf(device).physical;
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        return physical->dispatchInternalDeviceControl(irp);
    case IRP_MJ_PNP:
        return physical->dispatchPnp(irp);
    case IRP_MJ_POWER:
        return physical->dispatchPower(irp);
    default:
        return physical->dispatchOther(irp);
    }
}

NTSTATUS busEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& routine : driver->MajorFunction)
        routine = busDispatch;
    return STATUS_SUCCESS;
}

// Translates the URB's status into the one its IRP completes with. Codes not listed are split by
// USBD_SUCCESS, so an error such as a stalled endpoint becomes STATUS_UNSUCCESSFUL.
NTSTATUS statusOfUrb(USBD_STATUS status) {
    switch (status) {
    case USBD_STATUS_SUCCESS:
        return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
        return STATUS_INVALID_PARAMETER;
    default:
        return USBD_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
}

} // namespace

PhysicalDevice* PhysicalDeviceOf(PDEVICE_OBJECT physicalDeviceObject) {
    return extensionOf(physicalDeviceObject).physical;
}

// The first call loads the driver and later calls return the same object; initialisation of a
// function's static runs once even when threads race.
PDRIVER_OBJECT busDriver() {
    static PDRIVER_OBJECT driver = loadDriver(busEntry, "k317bus", nullptr);
    return driver;
}

// The GUID is copied, so the caller's pointer is not kept. hasBusType_ tells a device without a
// bus type from one whose GUID happens to be zero.
PhysicalDevice::PhysicalDevice(std::string instanceId, const GUID* busType)
    : instanceId_(std::move(instanceId)), busType_(busType ? *busType : GUID{}),
      hasBusType_(busType != nullptr) {}

// Returns the status from the argument, because the IRP may already be freed once
// IoCompleteRequest has run.
NTSTATUS PhysicalDevice::complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A plain device knows no internal requests; UsbPhysicalDevice overrides this to accept URBs.
NTSTATUS PhysicalDevice::dispatchInternalDeviceControl(PIRP irp) {
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS PhysicalDevice::dispatchPnp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        // The bus has no work of its own for these requests, so it agrees and leaves the outcome
        // to the drivers above.
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES: {
        // The bus's own view; a function driver that tolerates surprise removal says so
        // again on the way back up.
        PDEVICE_CAPABILITIES capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
        capabilities->Removable = 1;
        capabilities->SurpriseRemovalOK = 0;
        // Only the working state keeps the device at D0. PowerSystemSleeping3, for example, maps
        // to PowerDeviceD3, as does PowerSystemUnspecified.
        for (int s = PowerSystemUnspecified; s < PowerSystemMaximum; ++s)
            capabilities->DeviceState[s] = s == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
        return complete(irp, STATUS_SUCCESS);
    }
    default:
        // A request the bus does not handle ends with the status and information it arrived with,
        // which keeps any answer a driver above has already stored.
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

NTSTATUS PhysicalDevice::dispatchPower(PIRP irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // This must come before completion: PoStartNextPowerIrp reads the IRP's current stack
    // location, which may no longer exist afterwards. The minor code is read early for the same
    // reason.
    PoStartNextPowerIrp(irp);
    if (minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER)
        return complete(irp, STATUS_SUCCESS);
    return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

// Opening and closing need nothing from the bus and succeed, while reads, writes and other
// requests that got this far were not handled above and are refused.
NTSTATUS PhysicalDevice::dispatchOther(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
        return complete(irp, STATUS_SUCCESS);
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

UsbPhysicalDevice::UsbPhysicalDevice(std::string instanceId)
    : PhysicalDevice(std::move(instanceId), &GUID_BUS_TYPE_USB) {}

NTSTATUS UsbPhysicalDevice::dispatchInternalDeviceControl(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    auto urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    // A missing URB is answered here, so submitUrb can rely on a non-null pointer.
    if (!urb)
        return complete(irp, STATUS_INVALID_PARAMETER);
    return submitUrb(irp, urb);
}

// The URB's status is written before the IRP completes, since the driver's completion routine may
// read or free the URB. For example, USBD_STATUS_CANCELED stays in the URB and the IRP gets
// STATUS_CANCELLED.
NTSTATUS UsbPhysicalDevice::completeUrb(PIRP irp, PURB urb, USBD_STATUS status) {
    urb->UrbHeader.Status = status;
    return complete(irp, statusOfUrb(status));
}

} // namespace k317kernel

// {9D7DEBBC-C85D-11D1-9EB4-006008C3A19A}
const GUID GUID_BUS_TYPE_USB = {
    0x9d7debbc, 0xc85d, 0x11d1, {0x9e, 0xb4, 0x00, 0x60, 0x08, 0xc3, 0xa1, 0x9a}};
// {C8EBDFB0-B510-11D0-80E5-00A0C92542E3}
const GUID GUID_BUS_TYPE_PCI = {
    0xc8ebdfb0, 0xb510, 0x11d0, {0x80, 0xe5, 0x00, 0xa0, 0xc9, 0x25, 0x42, 0xe3}};
