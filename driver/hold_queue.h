// The queue of device-control requests held while the device is not ready for them.
#pragma once

#include "driver/device_extension.h"

// Marks the request pending and holds it, or dispatches it when the queue no longer holds;
// returns STATUS_PENDING.
NTSTATUS HoldRequest(DeviceExtension* ext, PIRP irp);
// After every change of QueueMode away from QueueHold: held requests are failed (QueueFail) or
// dispatched again.
VOID DrainHoldQueue(DeviceExtension* ext);
// Completes every held request whose cancel routine can still be taken back as cancelled.
VOID CancelHeldRequests(DeviceExtension* ext);
