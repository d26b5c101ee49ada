#include "driver/hold_queue.h"
#include "driver/device_control.h"
#include "driver/request_forwarding.h"

namespace {

PIRP IrpOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}

VOID CancelHeldRequest(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    DeviceExtension* ext = ExtensionOf(device);
    KIRQL irql;
    KeAcquireSpinLock(&ext->QueueLock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->QueueLock, irql);
    CompleteRequest(irp, STATUS_CANCELLED);
}

VOID CompleteCancelled(PLIST_ENTRY collected) {
    while (!IsListEmpty(collected))
        CompleteRequest(IrpOf(RemoveHeadList(collected)), STATUS_CANCELLED);
}

// Under QueueLock, with the request out of the queue: true when this driver owns it again.
// A request whose cancel routine is already running is left to it; its link points at itself
// so that the routine's unlink changes nothing.
bool TakeBack(PIRP irp) {
    if (IoSetCancelRoutine(irp, nullptr))
        return true;
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    return false;
}

// Takes held requests off the head of the queue until one that this drain owns and that is
// not cancelled: that one is returned (null once the queue is empty). Whether a request is
// cancelled is decided once, while its cancel routine is taken back: a cancel that comes later
// finds no routine and leaves the request to the dispatch.
PIRP NextToDrain(DeviceExtension* ext, PLIST_ENTRY cancelled) {
    PIRP next = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&ext->QueueLock, &irql);
    while (!next && !IsListEmpty(&ext->HoldQueue)) {
        PIRP irp = IrpOf(RemoveHeadList(&ext->HoldQueue));
        if (!TakeBack(irp))
            continue;
        if (irp->Cancel)
            InsertTailList(cancelled, &irp->Tail.Overlay.ListEntry);
        else
            next = irp;
    }
    KeReleaseSpinLock(&ext->QueueLock, irql);
    return next;
}

} // namespace

NTSTATUS HoldRequest(DeviceExtension* ext, PIRP irp) {
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&ext->QueueLock, &irql);
    // The mode may have left QueueHold since the dispatch looked at it, and the drain that
    // followed may have found the queue empty: such a request is not held but dispatched.
    if (LoadByte(ext->QueueMode) != QueueHold) {
        KeReleaseSpinLock(&ext->QueueLock, irql);
        DispatchDeviceControl(ext->DeviceObject, irp);
        return STATUS_PENDING;
    }
    InsertTailList(&ext->HoldQueue, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, CancelHeldRequest);
    const bool cancelledAlready = irp->Cancel && IoSetCancelRoutine(irp, nullptr);
    if (cancelledAlready)
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->QueueLock, irql);
    if (cancelledAlready)
        CompleteRequest(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
}

VOID DrainHoldQueue(DeviceExtension* ext) {
    LIST_ENTRY cancelled;
    InitializeListHead(&cancelled);
    while (PIRP irp = NextToDrain(ext, &cancelled)) {
        if (LoadByte(ext->QueueMode) == QueueFail) {
            CompleteRequest(irp, STATUS_NO_SUCH_DEVICE);
            continue;
        }
        // A request that pends for its own transfer does not stop the drain; one that went
        // back into the queue (the queue holds again) does, or the drain would never end.
        if (DispatchDeviceControl(ext->DeviceObject, irp) == STATUS_PENDING &&
            LoadByte(ext->QueueMode) == QueueHold)
            break;
    }
    CompleteCancelled(&cancelled);
}

VOID CancelHeldRequests(DeviceExtension* ext) {
    LIST_ENTRY cancelled;
    InitializeListHead(&cancelled);
    KIRQL irql;
    KeAcquireSpinLock(&ext->QueueLock, &irql);
    for (PLIST_ENTRY entry = ext->HoldQueue.Flink; entry != &ext->HoldQueue;) {
        PLIST_ENTRY next = entry->Flink;
        if (IoSetCancelRoutine(IrpOf(entry), nullptr)) {
            RemoveEntryList(entry);
            InsertTailList(&cancelled, entry);
        }
        entry = next;
    }
    KeReleaseSpinLock(&ext->QueueLock, irql);
    CompleteCancelled(&cancelled);
}
