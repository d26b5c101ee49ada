// System power transitions: the device is deactivated before sleep and reconfigured on wake.
#include "driver/io_count.h"
#include "driver/pnp_dispatch.h"
#include "driver/request_forwarding.h"

namespace {

// What the device power request carries back to its system request.
struct PowerContext {
    DeviceExtension* Ext;
    // Held back from completion until the device power request has ended; DevicePowerCallback then
    // completes it.
    PIRP SystemRequest;
};
// Two pointers of 8 bytes each, so this compiles for 64-bit targets only.
static_assert(sizeof(PowerContext) == 16);

// Records the state in DevicePower, which the other functions compare against to see whether a
// change is still due, and tells the power manager.
VOID ReportDevicePower(DeviceExtension* ext, DEVICE_POWER_STATE state) {
    ext->DevicePower = state;
    POWER_STATE power;
    power.DeviceState = state;
    PoSetPowerState(ext->DeviceObject, DevicePowerState, power);
}

VOID DevicePowerCallback(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID contextPointer,
                         PIO_STATUS_BLOCK ioStatus) {
    // Runs when the device request has ended, whether it succeeded or not. The context and the
    // count taken in DispatchPower are both given up here.
    auto* context = static_cast<PowerContext*>(contextPointer);
    DeviceExtension* ext = context->Ext;
    // The device is reconfigured only on a real change to D0; when it already was in D0, just the
    // system request is completed.
    if (NT_SUCCESS(ioStatus->Status) && state.DeviceState == PowerDeviceD0 &&
        ext->DevicePower != PowerDeviceD0) {
        AcquireDeviceMutex(ext);
        ext->Ops.PowerUp(ext, 1);
        ReportDevicePower(ext, PowerDeviceD0);
        ReleaseDeviceMutex(ext);
    }
    PIRP systemRequest = context->SystemRequest;
    systemRequest->IoStatus.Status = ioStatus->Status;
    // The next power request has to be started while this one still belongs to the driver, that
    // is, before it is completed.
    PoStartNextPowerIrp(systemRequest);
    IoCompleteRequest(systemRequest, IO_NO_INCREMENT);
    ExFreePoolWithTag(context, K317PoolTag);
    IoCountDown(ext);
}

// The system request went through the lower drivers: ask for the device state that goes with
// it; the system request completes when that one has.
NTSTATUS SystemPowerCompletion(PDEVICE_OBJECT, PIRP irp, PVOID extPointer) {
    auto* ext = static_cast<DeviceExtension*>(extPointer);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status)) {
        POWER_STATE device;
        // A wake to PowerSystemWorking asks for D0, every other system state for D3.
        device.DeviceState = ext->SystemPower == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
        auto* context = static_cast<PowerContext*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(PowerContext), K317PoolTag));
        // Stands if the allocation fails; otherwise the result of PoRequestPowerIrp replaces it.
        status = STATUS_INSUFFICIENT_RESOURCES;
        if (context) {
            *context = {ext, irp};
            status = PoRequestPowerIrp(ext->PhysicalDevice, IRP_MN_SET_POWER, device,
                                       DevicePowerCallback, context, nullptr);
            // STATUS_PENDING means that the request was accepted. The callback now owns the
            // context and the system request and may already have completed it, so neither is
            // touched again.
            if (status == STATUS_PENDING)
                return STATUS_MORE_PROCESSING_REQUIRED;
            // The callback will not run for a refused request, so the context is freed here and
            // the system request ends below with the error.
            ExFreePoolWithTag(context, K317PoolTag);
        }
        irp->IoStatus.Status = status;
    }
    PoStartNextPowerIrp(irp);
    IoCountDown(ext);
    return STATUS_SUCCESS;
}

NTSTATUS SetSystemPower(DeviceExtension* ext, PIRP irp, SYSTEM_POWER_STATE state) {
    // Stored before the request goes down, because SystemPowerCompletion derives the device state
    // from it.
    ext->SystemPower = state;
    if (state > PowerSystemWorking) {
        AcquireDeviceMutex(ext);
        if (LoadByte(ext->Active))
            ext->Ops.SetActive(ext, 0, FALSE);
        // A raw transfer left waiting across the sleep would hold up the wake, whose
        // reconfiguration waits until no transfer is in flight.
        AbortReadPipes(ext);
        // A second sleep request without a wake in between finds D3 here and does not power down
        // again.
        if (ext->DevicePower == PowerDeviceD0) {
            ext->Ops.PowerUp(ext, 0);
            ReportDevicePower(ext, PowerDeviceD3);
        }
        ReleaseDeviceMutex(ext);
    }
    // STATUS_PENDING is returned whatever the lower driver answers, so the request must be marked
    // pending first.
    IoMarkIrpPending(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SystemPowerCompletion, ext, TRUE, TRUE, TRUE);
    PoCallDriver(ext->LowerDevice, irp);
    return STATUS_PENDING;
}

} // namespace

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    IoCountUp(ext);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (LoadByte(ext->DeviceState) == Removed) {
        PoStartNextPowerIrp(irp);
        CompleteRequest(irp, STATUS_DELETE_PENDING);
        IoCountDown(ext);
        return STATUS_DELETE_PENDING;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == SystemPowerState)
        return SetSystemPower(ext, irp, stack->Parameters.Power.State.SystemState);
    // Queries and device power requests only pass through. PoStartNextPowerIrp must come before
    // the skip, while the stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = PoCallDriver(ext->LowerDevice, irp);
    IoCountDown(ext);
    return status;
}
