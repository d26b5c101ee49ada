// Asynchronous transfers for the application: the caller's own request carries a bulk URB
// straight into (or out of) the caller's locked buffer.
#pragma once

#include "driver/device_extension.h"

// A sample read of channel c; completes the request, or returns STATUS_PENDING.
NTSTATUS ReadStream(DeviceExtension* ext, ULONG c, PIRP irp);
// Raw transfers on pipe 0..2 (endpoint 0x81 + pipe in, 0x01 + pipe out); always pend.
NTSTATUS PipeReadRequest(DeviceExtension* ext, ULONG pipe, PIRP irp);
NTSTATUS PipeWriteRequest(DeviceExtension* ext, ULONG pipe, PIRP irp);
