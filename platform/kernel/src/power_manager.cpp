// The power manager: device power reports, power IRPs passed down a stack, and device power
// requests that a driver asks for (sent on a power worker thread, at PASSIVE_LEVEL, as for
// devices whose power code is pageable).
#include "bug_check.h"
#include "device_objects.h"
#include "issued_irp.h"
#include "kernel_thread.h"
#include "pnp_node.h"
#include "work_queue.h"

#include <string>

using namespace k317kernel;

namespace {

void requirePowerIrp(const IO_STACK_LOCATION* stack, const char* routine) {
    if (stack->MajorFunction != IRP_MJ_POWER)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 std::string(routine) + " of an IRP that is not a power request");
}

// A power request that a driver asked for: its completion function is called when it ends.
class RequestedPowerIrp final : public IssuedIrp {
public:
    RequestedPowerIrp(CCHAR stackSize, PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                      PREQUEST_POWER_COMPLETE completion, PVOID context)
        : IssuedIrp(stackSize), device_(device), minor_(minor), state_(state),
          completion_(completion), context_(context) {}

private:
    void finished(PIRP irp) override {
        if (!completion_)
            return;
        IO_STATUS_BLOCK status = irp->IoStatus;
        DriverCall call(device_->DriverObject, "power completion function");
        completion_(device_, minor_, state_, context_, &status);
    }

    const PDEVICE_OBJECT device_;
    const UCHAR minor_;
    const POWER_STATE state_;
    const PREQUEST_POWER_COMPLETE completion_;
    const PVOID context_;
};

} // namespace

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    requireIrqlAtMost(DISPATCH_LEVEL, "PoSetPowerState");
    POWER_STATE previous{};
    if (Type != DevicePowerState)
        return previous;
    _DEVOBJ_EXTENSION& io = extensionOf(DeviceObject);
    previous.DeviceState = io.power;
    io.power = State.DeviceState;
    if (auto& node = extensionOf(bottomOf(DeviceObject)).node)
        node->reportPower(State.DeviceState);
    return previous;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    requirePowerIrp(IoGetNextIrpStackLocation(Irp), "PoCallDriver");
    return IoCallDriver(DeviceObject, Irp);
}

VOID PoStartNextPowerIrp(PIRP Irp) {
    // Power requests are not serialised per device here, so there is no next one to release;
    // the call is still checked.
    requirePowerIrp(IoGetCurrentIrpStackLocation(Irp), "PoStartNextPowerIrp");
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
    requireIrqlAtMost(DISPATCH_LEVEL, "PoRequestPowerIrp");
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT top = referenceTopOf(DeviceObject);
    auto request = std::make_shared<RequestedPowerIrp>(top->StackSize, DeviceObject, MinorFunction,
                                                       PowerState, CompletionFunction, Context);
    if (!request->irp()) {
        dereferenceDevice(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    request->irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = request->topLocation();
    stack->MajorFunction = IRP_MJ_POWER;
    stack->MinorFunction = MinorFunction;
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State = PowerState;
    if (Irp)
        *Irp = request->irp();
    postWork(Worker::Power, [request, top] {
        request->send(top);
        dereferenceDevice(top);
    });
    return STATUS_PENDING;
}
