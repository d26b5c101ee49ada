// The driver's face to the library: one open handle at a time, its cleanup and close, and the
// device-control dispatch of every request of the device request protocol.
#pragma once

#include "driver/device_extension.h"

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
