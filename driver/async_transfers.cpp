/*
 * Sends the caller's own request down the USB stack as a bulk transfer on the caller's locked
 * buffer. ReadStream first checks length and arming under the channel's resource, RawTransfer goes
 * straight ahead, and both hand a pool context to SendTransfer. TransferCompletion then sets the
 * byte count, frees the context and lowers the URB count that SendTransfer raised. Once sent, the
 * request belongs to the lower driver and the completion routine, so code after the send must
 * touch neither it nor the context.
 */
#include "driver/async_transfers.h"
#include "driver/device_ops.h"
#include "driver/io_count.h"
#include "driver/request_forwarding.h"
#include "driver/urb_transfers.h"

#include <usbdlib.h>

namespace {

struct ReadContext {
    DeviceExtension* Ext;
    PURB Urb;
};

// The context and its URB, both from pool; null when either cannot be had.
ReadContext* AllocateContext(DeviceExtension* ext) {
    auto* context = static_cast<ReadContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ReadContext), K317PoolTag));
    if (!context)
        return nullptr;
    context->Ext = ext;
    context->Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), K317PoolTag));
    if (!context->Urb) {
        ExFreePoolWithTag(context, K317PoolTag);
        return nullptr;
    }
    RtlZeroMemory(context->Urb, sizeof(URB));
    return context;
}

VOID FreeContext(ReadContext* context) {
    ExFreePoolWithTag(context->Urb, K317PoolTag);
    ExFreePoolWithTag(context, K317PoolTag);
}

// Ends the transfer on the caller's request: the bytes moved when it succeeded, else 0.
NTSTATUS TransferCompletion(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    auto* context = static_cast<ReadContext*>(contextPointer);
    // With a completion routine set, the I/O manager leaves it to the routine to pass the pending
    // mark upward.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    // The lower driver has replaced the requested length in the URB with the bytes moved: 65536
    // asked for and 512 received gives 512. It must be read before FreeContext.
    irp->IoStatus.Information = NT_SUCCESS(irp->IoStatus.Status)
                                    ? context->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength
                                    : 0;
    DeviceExtension* ext = context->Ext;
    FreeContext(context);
    UrbCountDown(ext);
    return STATUS_SUCCESS;
}

// Sample reads end exactly as raw transfers do.
constexpr PIO_COMPLETION_ROUTINE StreamCompletion = TransferCompletion;

// Builds the bulk URB on the caller's locked output buffer and sends it down on the caller's
// request. Returns what the lower driver answered.
NTSTATUS SendTransfer(ReadContext* context, PIRP irp, USBD_PIPE_HANDLE pipe, bool in,
                      PIO_COMPLETION_ROUTINE completion) {
    DeviceExtension* ext = context->Ext;
    const ULONG length =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    const ULONG direction = in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
    UsbBuildInterruptOrBulkTransferRequest(
        context->Urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe, nullptr,
        irp->MdlAddress, length, direction | USBD_SHORT_TRANSFER_OK, nullptr);
    SetUrbRequest(irp, context->Urb);
    // The three TRUE values run the routine on success, error and cancellation alike, so the
    // context is freed and the count lowered on each path.
    IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
    // Marking and counting come before the send because the completion routine can run before
    // IoCallDriver returns.
    IoMarkIrpPending(irp);
    UrbCountUp(ext);
    return IoCallDriver(ext->LowerDevice, irp);
}

NTSTATUS RawTransfer(DeviceExtension* ext, USBD_PIPE_HANDLE pipe, bool in, PIRP irp) {
    irp->IoStatus.Information = 0;
    ReadContext* context = AllocateContext(ext);
    if (!context)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    const NTSTATUS status = SendTransfer(context, irp, pipe, in, TransferCompletion);
    // Resets the pipe after a failure returned at once; a later failure reaches only
    // TransferCompletion. Only ext and pipe are used, as the request may be gone.
    if (status != STATUS_PENDING && !NT_SUCCESS(status) && status != STATUS_CANCELLED &&
        status != STATUS_DEVICE_NOT_CONNECTED)
        PipeRequest(ext, pipe, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    // The request was marked pending, so this is the answer even when the lower driver failed it
    // at once.
    return STATUS_PENDING;
}

} // namespace

NTSTATUS ReadStream(DeviceExtension* ext, ULONG c, PIRP irp) {
    irp->IoStatus.Information = 0;
    if (!irp->MdlAddress)
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    StreamChannel& channel = ext->Channels[c];
    // A resource may be held only with normal kernel APCs disabled, or the thread could be
    // suspended while owning it.
    KeEnterCriticalRegion();
    ExAcquireResourceSharedLite(&channel.ChannelResource, TRUE);
    const ULONG length =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    NTSTATUS status = STATUS_PENDING;
    ReadContext* context = nullptr;
    if (length > ext->MaxStreamRead)
        status = STATUS_INVALID_PARAMETER;
    else if (!IsArmed(ext, c))
        status = STATUS_UNSUCCESSFUL;
    else if (!(context = AllocateContext(ext)))
        status = STATUS_INSUFFICIENT_RESOURCES;
    else
        SendTransfer(context, irp, channel.ChannelPipe, true, StreamCompletion);
    ExReleaseResourceLite(&channel.ChannelResource);
    KeLeaveCriticalRegion();
    if (status != STATUS_PENDING)
        CompleteRequest(irp, status);
    return status;
}

NTSTATUS PipeReadRequest(DeviceExtension* ext, ULONG pipe, PIRP irp) {
    return RawTransfer(ext, ext->PipeHandles[PipeIn81 + pipe], true, irp);
}

NTSTATUS PipeWriteRequest(DeviceExtension* ext, ULONG pipe, PIRP irp) {
    return RawTransfer(ext, ext->PipeHandles[PipeOut01 + pipe], false, irp);
}
