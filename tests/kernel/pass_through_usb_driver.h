// A minimal in-test function driver for tests of what lies below it: it attaches to each USB
// device plugged in (a device on another bus is refused), passes plug-and-play and power
// requests down, goes away with the remove request, and sends URBs on IRPs of its own. Kernel
// headers only.
#pragma once

#include <usb.h>
#include <usbioctl.h>
#include <wdm.h>
#include <wdmguid.h>

namespace pass_through {

struct Extension {
    PDEVICE_OBJECT Lower;
};

// The function device of the last device plugged in; null once it is removed.
inline PDEVICE_OBJECT FunctionDevice = nullptr;

inline PDEVICE_OBJECT LowerOf(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension)->Lower;
}

inline PDEVICE_OBJECT LowerDevice() {
    return LowerOf(FunctionDevice);
}

inline NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(LowerOf(device), irp);
}

inline NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_REMOVE_DEVICE)
        return PassDown(device, irp);
    PDEVICE_OBJECT lower = LowerOf(device);
    const NTSTATUS status = PassDown(device, irp);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    FunctionDevice = nullptr;
    return status;
}

inline NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(LowerOf(device), irp);
}

inline NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
    GUID busType;
    ULONG length = 0;
    NTSTATUS status =
        IoGetDeviceProperty(physical, DevicePropertyBusTypeGuid, sizeof busType, &busType, &length);
    if (!NT_SUCCESS(status))
        return status;
    if (!IsEqualGUID(busType, GUID_BUS_TYPE_USB))
        return STATUS_UNSUCCESSFUL;
    PDEVICE_OBJECT device;
    status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    static_cast<Extension*>(device->DeviceExtension)->Lower =
        IoAttachDeviceToDeviceStack(device, physical);
    device->Flags |= DO_POWER_PAGABLE;
    FunctionDevice = device;
    return STATUS_SUCCESS;
}

inline NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

inline NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Makes the IRP's next stack location carry `urb` to the bus, ending in `routine`.
inline VOID PrepareUrbIrp(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

// A URB on an IRP of its own, waited for at most `timeoutMs` and cancelled on expiry.
inline NTSTATUS SubmitUrbSync(PURB urb, LONGLONG timeoutMs) {
    PIRP irp = IoAllocateIrp(LowerDevice()->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PrepareUrbIrp(irp, urb, SignalEvent, &done);
    NTSTATUS status = IoCallDriver(LowerDevice(), irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -timeoutMs * 10'000;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) ==
            STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = STATUS_IO_TIMEOUT;
        } else {
            status = irp->IoStatus.Status;
        }
    }
    IoFreeIrp(irp);
    return status;
}

} // namespace pass_through
