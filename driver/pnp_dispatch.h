// Plug and play and power: the device's state machine, with the hold queue and the counting
// of requests in progress.
#pragma once

#include "driver/device_extension.h"

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
// Ends every transfer outstanding on the three read pipes.
VOID AbortReadPipes(DeviceExtension* ext);
