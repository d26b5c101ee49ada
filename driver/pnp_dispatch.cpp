/*
 * Drives the device through its Plug and Play states. DispatchPnp counts each request in, and the
 * handler it picks counts it out again, directly or through Finish or SucceedDown. The handlers
 * change DeviceState and QueueMode together with the hold queue: a mode that no longer holds is
 * stored first and the queue drained after it. Removal waits for the count to reach zero before
 * the device object goes away.
 */
#include "driver/pnp_dispatch.h"
#include "driver/hold_queue.h"
#include "driver/io_count.h"
#include "driver/request_forwarding.h"

namespace {

// PreviousState is what CancelQuery goes back to, so it is read before the new state overwrites
// it.
VOID EnterState(DeviceExtension* ext, UCHAR state, UCHAR mode) {
    ext->PreviousState = LoadByte(ext->DeviceState);
    StoreByte(ext->DeviceState, state);
    StoreByte(ext->QueueMode, mode);
}

VOID SetInterfaceState(DeviceExtension* ext, BOOLEAN enable) {
    IoSetDeviceInterfaceState(&ext->InterfaceName, enable);
}

// Completes the request with `status` and counts it out.
NTSTATUS Finish(DeviceExtension* ext, PIRP irp, NTSTATUS status) {
    CompleteRequest(irp, status);
    IoCountDown(ext);
    return status;
}

// Passes the request down with success and counts it out.
NTSTATUS SucceedDown(DeviceExtension* ext, PIRP irp, bool countOut = true) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    const NTSTATUS status = PassDown(ext, irp);
    if (countOut)
        IoCountDown(ext);
    return status;
}

NTSTATUS StartDevice(DeviceExtension* ext, PIRP irp) {
    // The lower drivers have to start the device before this driver can talk to it.
    NTSTATUS status = ForwardAndWait(ext, irp);
    if (NT_SUCCESS(status))
        status = ext->Ops.StartDevice(ext, irp);
    // A failed start leaves the state, the queue mode and the held requests as they were.
    if (NT_SUCCESS(status)) {
        SetInterfaceState(ext, TRUE);
        EnterState(ext, Working, QueuePass);
        DrainHoldQueue(ext);
    }
    return Finish(ext, irp, status);
}

// Holds new requests and waits until none is in progress (open handles aside).
NTSTATUS QueryHold(DeviceExtension* ext, PIRP irp, UCHAR pendingState) {
    EnterState(ext, pendingState, QueueHold);
    // This request has to be counted out before the wait: with no handle open, the base count and
    // this request make 2, above the limit of 1, and StopEvent would never be set.
    IoCountDown(ext);
    KeWaitForSingleObject(&ext->StopEvent, Executive, KernelMode, FALSE, nullptr);
    return SucceedDown(ext, irp, false);
}

NTSTATUS CancelQuery(DeviceExtension* ext, PIRP irp, UCHAR pendingState) {
    const NTSTATUS status = ForwardAndWait(ext, irp);
    // The state differs when the query never took effect here, for example a stop query refused
    // with STATUS_DEVICE_BUSY; then there is nothing to undo.
    if (NT_SUCCESS(status) && LoadByte(ext->DeviceState) == pendingState) {
        StoreByte(ext->DeviceState, ext->PreviousState);
        StoreByte(ext->QueueMode, QueuePass);
        DrainHoldQueue(ext);
    }
    return Finish(ext, irp, status);
}

NTSTATUS SurpriseRemoval(DeviceExtension* ext, PIRP irp) {
    // New requests fail from here on, and the drain fails those already held, before the channels
    // and pipes are shut down.
    EnterState(ext, SurpriseRemoved, QueueFail);
    DrainHoldQueue(ext);
    StoreByte(ext->Connected, 0);
    if (LoadByte(ext->FpgaLoaded)) {
        ext->Ops.StopChannel(ext, 0);
        ext->Ops.StopChannel(ext, 1);
    }
    AbortReadPipes(ext);
    SetInterfaceState(ext, FALSE);
    ext->Ops.RemoveDevice(ext);
    return SucceedDown(ext, irp);
}

// Runs last, after the remove request has gone down. IoDeleteDevice can free the extension, so
// everything reached through ext, the channel resources included, is released before it.
VOID DeleteDevice(DeviceExtension* ext) {
    PDEVICE_OBJECT device = ext->DeviceObject;
    IoDetachDevice(ext->LowerDevice);
    RtlFreeUnicodeString(&ext->InterfaceName);
    for (StreamChannel& channel : ext->Channels)
        ExDeleteResourceLite(&channel.ChannelResource);
    IoDeleteDevice(device);
}

NTSTATUS RemoveDevice(DeviceExtension* ext, PIRP irp) {
    // After a surprise removal this teardown has already been done and must not run twice.
    if (LoadByte(ext->DeviceState) != SurpriseRemoved) {
        StoreByte(ext->QueueMode, QueueFail);
        DrainHoldQueue(ext);
        SetInterfaceState(ext, FALSE);
        ext->Ops.RemoveDevice(ext);
    }
    ext->PreviousState = LoadByte(ext->DeviceState);
    StoreByte(ext->DeviceState, Removed);
    IoCountDown(ext); // this request
    IoCountDown(ext); // the base count
    // The two decrements take away this request and the base count, so RemoveEvent is set once the
    // remaining requests, URBs and handles are counted out too.
    KeWaitForSingleObject(&ext->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = SucceedDown(ext, irp, false);
    DeleteDevice(ext);
    return status;
}

NTSTATUS QueryCapabilities(DeviceExtension* ext, PIRP irp) {
    PDEVICE_CAPABILITIES capabilities =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    capabilities->SurpriseRemovalOK = TRUE;
    const NTSTATUS status = ForwardAndWait(ext, irp);
    // A lower driver may have overwritten the flag on the way, so it is set again.
    if (NT_SUCCESS(status))
        capabilities->SurpriseRemovalOK = TRUE;
    return Finish(ext, irp, status);
}

} // namespace

VOID AbortReadPipes(DeviceExtension* ext) {
    for (UCHAR pipe = 0; pipe < K317PipeCount; ++pipe)
        ext->Ops.AbortReadPipe(ext, pipe);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    IoCountUp(ext);
    if (LoadByte(ext->DeviceState) == Removed)
        return Finish(ext, irp, STATUS_DELETE_PENDING);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartDevice(ext, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        if (LoadByte(ext->Open))
            return Finish(ext, irp, STATUS_DEVICE_BUSY);
        return QueryHold(ext, irp, PendingStop);
    case IRP_MN_CANCEL_STOP_DEVICE:
        return CancelQuery(ext, irp, PendingStop);
    case IRP_MN_STOP_DEVICE:
        // StopDevice gets the state from before the stop, so it is called before EnterState
        // replaces it.
        ext->Ops.StopDevice(ext, LoadByte(ext->DeviceState));
        EnterState(ext, Stopped, QueueHold);
        return SucceedDown(ext, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        return QueryHold(ext, irp, PendingRemove);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return CancelQuery(ext, irp, PendingRemove);
    case IRP_MN_SURPRISE_REMOVAL:
        return SurpriseRemoval(ext, irp);
    case IRP_MN_REMOVE_DEVICE:
        return RemoveDevice(ext, irp);
    case IRP_MN_QUERY_CAPABILITIES:
        return QueryCapabilities(ext, irp);
    default: {
        // A request not handled here goes down with its status untouched, as Plug and Play
        // requires.
        const NTSTATUS status = PassDown(ext, irp);
        IoCountDown(ext);
        return status;
    }
    }
}
