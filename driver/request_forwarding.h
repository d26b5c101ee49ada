// Completing requests and passing them to the device below.
#pragma once

#include "driver/device_extension.h"

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
// Completion routine that signals the event in its context and keeps the request.
NTSTATUS SignalEventCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID event);
// Skips this driver's stack location and sends the request down; returns what the lower
// driver answers.
NTSTATUS PassDown(DeviceExtension* ext, PIRP irp);
// Sends the request down with a copy of this driver's stack location and waits, without a
// limit, until the lower drivers have completed it; the request then belongs to this driver
// again. Returns its status.
NTSTATUS ForwardAndWait(DeviceExtension* ext, PIRP irp);
