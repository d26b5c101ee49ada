// Synchronous URBs to the device below, pipe requests and the vendor requests of the receiver.
#pragma once

#include "driver/device_extension.h"

inline constexpr LONG ControlTimeoutMs = 5000; // control and register transfers
inline constexpr LONG PipeTimeoutMs = 1000;    // abort and reset

// Sends the URB on a request of its own and waits at most the time-out; a transfer that does
// not end in time is cancelled, waited for and reported as STATUS_IO_TIMEOUT.
NTSTATUS SubmitUrbSync(DeviceExtension* ext, PURB urb, LONG timeoutMs);
// The same on a request of the caller's (fresh or reused), which stays the caller's.
NTSTATUS SendUrbAndWait(DeviceExtension* ext, PIRP irp, PURB urb, LONG timeoutMs);
// URB_FUNCTION_ABORT_PIPE or URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL.
NTSTATUS PipeRequest(DeviceExtension* ext, USBD_PIPE_HANDLE pipe, USHORT function);
NTSTATUS ReadDeviceDescriptor(DeviceExtension* ext, PUSB_DEVICE_DESCRIPTOR descriptor);
// The identity block into ConfigBytes.
NTSTATUS ReadDeviceConfig(DeviceExtension* ext);
NTSTATUS ReadCalibrationTable(DeviceExtension* ext, PVOID buffer, ULONG n);
NTSTATUS SendStatusByte(DeviceExtension* ext, UCHAR value);
// The status byte that tells the receiver whether a handle is open and active.
UCHAR StatusByte(bool open, UCHAR statusMode, bool active);
NTSTATUS UpdateStatusByte(DeviceExtension* ext);
// Fills a vendor request of the default pipe (wIndex 0; wLength = length).
VOID BuildVendorRequest(PURB urb, bool in, UCHAR request, USHORT value, PVOID buffer, ULONG length);
// Prepares the next stack location of `irp` to carry `urb` to the USB stack.
VOID SetUrbRequest(PIRP irp, PURB urb);
