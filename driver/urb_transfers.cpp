/*
 * Sends URBs to the lower device and waits for them. The vendor, pipe and descriptor requests
 * build a URB on the stack and go through SubmitUrbSync, which allocates a request and leaves the
 * sending and waiting to SendUrbAndWait. That function does not return while the transfer is still
 * running, and this is what allows URBs and buffers on the stack.
 */
#include "driver/urb_transfers.h"
#include "driver/io_count.h"
#include "driver/request_forwarding.h"

#include <usbdlib.h>
#include <usbioctl.h>

namespace {

constexpr UCHAR StatusByteRequest = 0xC0;
constexpr UCHAR IdentityRequest = 0xC3;
constexpr UCHAR CalibrationRequest = 0xC4;
constexpr ULONG IdentityBytes = 17;

// Waits for the event at most `timeoutMs`; false on time-out.
bool WaitAtMost(PKEVENT event, LONG timeoutMs) {
    LARGE_INTEGER timeout;
    // A negative value is a relative time in units of 100 ns: 5000 ms becomes -50,000,000.
    // Widening first keeps a long time-out from overflowing 32 bits.
    timeout.QuadPart = -LONGLONG{timeoutMs} * 10000;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout) != STATUS_TIMEOUT;
}

NTSTATUS SendVendorRequest(DeviceExtension* ext, bool in, UCHAR request, USHORT value, PVOID buffer,
                           ULONG length) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    BuildVendorRequest(&urb, in, request, value, buffer, length);
    return SubmitUrbSync(ext, &urb, ControlTimeoutMs);
}

} // namespace

// The USB stack finds the URB in Argument1 of its own stack location, so the next location is
// filled, not the current one.
VOID SetUrbRequest(PIRP irp, PURB urb) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
}

NTSTATUS SendUrbAndWait(DeviceExtension* ext, PIRP irp, PURB urb, LONG timeoutMs) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    SetUrbRequest(irp, urb);
    IoSetCompletionRoutine(irp, SignalEventCompletion, &done, TRUE, TRUE, TRUE);
    // Counted before the call, so that UrbIdle is already clear when the transfer starts.
    UrbCountUp(ext);
    // Any result other than STATUS_PENDING is final: the request has completed and needs no wait.
    NTSTATUS status = IoCallDriver(ext->LowerDevice, irp);
    if (status == STATUS_PENDING) {
        if (WaitAtMost(&done, timeoutMs)) {
            status = irp->IoStatus.Status;
        } else {
            IoCancelIrp(irp);
            // Cancelling only asks for the end. Until the routine signals, the lower driver may
            // still use the URB, its buffer and the event, so this wait has no limit.
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            // Reported even if the transfer managed to finish between the time-out and the cancel.
            status = STATUS_IO_TIMEOUT;
        }
    }
    UrbCountDown(ext);
    return status;
}

NTSTATUS SubmitUrbSync(DeviceExtension* ext, PURB urb, LONG timeoutMs) {
    // The lower device's stack size is enough, because this driver uses no stack location of its
    // own here.
    PIRP irp = IoAllocateIrp(ext->LowerDevice->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = SendUrbAndWait(ext, irp, urb, timeoutMs);
    IoFreeIrp(irp);
    return status;
}

NTSTATUS PipeRequest(DeviceExtension* ext, USBD_PIPE_HANDLE pipe, USHORT function) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    urb.UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbPipeRequest.Hdr.Function = function;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return SubmitUrbSync(ext, &urb, PipeTimeoutMs);
}

NTSTATUS ReadDeviceDescriptor(DeviceExtension* ext, PUSB_DEVICE_DESCRIPTOR descriptor) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor, nullptr,
                                 sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
    return SubmitUrbSync(ext, &urb, ControlTimeoutMs);
}

VOID BuildVendorRequest(PURB urb, bool in, UCHAR request, USHORT value, PVOID buffer,
                        ULONG length) {
    const ULONG flags =
        in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT;
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, request,
                          value, 0, buffer, nullptr, length, nullptr);
}

NTSTATUS ReadDeviceConfig(DeviceExtension* ext) {
    // Read into a zeroed local copy first: a failed request leaves ConfigBytes unchanged, and a
    // short reply leaves zeros at the end.
    UCHAR identity[IdentityBytes] = {};
    const NTSTATUS status =
        SendVendorRequest(ext, true, IdentityRequest, 0, identity, IdentityBytes);
    if (NT_SUCCESS(status))
        RtlCopyMemory(ext->ConfigBytes, identity, IdentityBytes);
    return status;
}

NTSTATUS ReadCalibrationTable(DeviceExtension* ext, PVOID buffer, ULONG n) {
    return SendVendorRequest(ext, true, CalibrationRequest, 0, buffer, n);
}

NTSTATUS SendStatusByte(DeviceExtension* ext, UCHAR value) {
    // The byte travels in wValue, so the request has no data stage.
    return SendVendorRequest(ext, false, StatusByteRequest, value, nullptr, 0);
}

// The first match decides. A closed handle gives 0xA8 whatever the mode; with an open one, mode 1
// gives 0xFF and mode 2 gives 0x00, and only other modes look at active.
UCHAR StatusByte(bool open, UCHAR statusMode, bool active) {
    if (!open)
        return 0xA8;
    if (statusMode == 1)
        return 0xFF;
    if (statusMode == 2)
        return 0x00;
    return active ? 0x5F : 0xA0;
}

// Sends the byte for the flags as they are now, so a caller changes Open, StatusMode or Active
// first.
NTSTATUS UpdateStatusByte(DeviceExtension* ext) {
    return SendStatusByte(ext, StatusByte(LoadByte(ext->Open) != 0, LoadByte(ext->StatusMode),
                                          LoadByte(ext->Active) != 0));
}
