// Selection of the receiver's USB configuration and recording of its pipe handles.
#pragma once

#include "driver/device_extension.h"

// Serialised with the FPGA download by ConfigSemaphore; waits until no URB is in flight.
NTSTATUS ConfigureDevice(DeviceExtension* ext);
