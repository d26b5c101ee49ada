// Create, close and cleanup of the one handle the driver admits.
#include "driver/device_control.h"
#include "driver/device_ops.h"
#include "driver/hold_queue.h"
#include "driver/io_count.h"
#include "driver/request_forwarding.h"

namespace {

// Sets Open when it was clear; false when another handle holds the device.
bool ClaimOpen(DeviceExtension* ext) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->OpenLock, &irql);
    // Test and set happen under one lock, so of two racing creates exactly one gets the device and
    // the other receives STATUS_DEVICE_BUSY.
    const bool claimed = !ext->Open;
    if (claimed)
        StoreByte(ext->Open, 1);
    KeReleaseSpinLock(&ext->OpenLock, irql);
    return claimed;
}

VOID ReleaseOpen(DeviceExtension* ext) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->OpenLock, &irql);
    StoreByte(ext->Open, 0);
    KeReleaseSpinLock(&ext->OpenLock, irql);
}

} // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    // Counted before the extension is used, so that a removal waiting for IoCount to reach 0
    // cannot finish underneath this request.
    IoCountUp(ext);
    NTSTATUS status = ClaimOpen(ext) ? STATUS_SUCCESS : STATUS_DEVICE_BUSY;
    if (NT_SUCCESS(status)) {
        status = ext->Ops.Open(ext);
        if (!NT_SUCCESS(status))
            ReleaseOpen(ext);
    }
    ext->Ops.SetActive(ext, 1, FALSE);
    CompleteRequest(irp, status);
    // A successful create does not give its count back but turns it into the handle's share:
    // IoCount goes from 1 to 2 and stays there until DispatchClose releases it.
    if (NT_SUCCESS(status))
        IoCountKeepForHandle(ext);
    else
        IoCountDown(ext);
    return status;
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    IoCountUp(ext);
    ext->Ops.SetActive(ext, 0, FALSE);
    ext->Ops.Close(ext);
    // Released after deactivation and the final status byte, so a new handle cannot be admitted
    // and then switched off by the old one's close.
    ReleaseOpen(ext);
    CompleteRequest(irp, STATUS_SUCCESS);
    IoCountDown(ext);
    IoCountReleaseHandle(ext);
    return STATUS_SUCCESS;
}

// Cleanup precedes close: no transfer and no held request outlives the handle.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    IoCountUp(ext);
    AcquireDeviceMutex(ext);
    // Without a loaded FPGA the channel stops are skipped; the pipes are aborted either way.
    if (LoadByte(ext->FpgaLoaded)) {
        ext->Ops.StopChannel(ext, 0);
        ext->Ops.StopChannel(ext, 1);
    }
    for (UCHAR pipe = 0; pipe < K317PipeCount; ++pipe)
        ext->Ops.AbortReadPipe(ext, pipe);
    ReleaseDeviceMutex(ext);
    CancelHeldRequests(ext);
    CompleteRequest(irp, STATUS_SUCCESS);
    IoCountDown(ext);
    return STATUS_SUCCESS;
}
