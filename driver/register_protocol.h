// The FPGA's 16-bit registers, reached through a command protocol on the bulk pipes: commands
// go to endpoint 0x01, read replies come back on endpoint 0x83.
#pragma once

#include "driver/device_extension.h"

enum Register : USHORT {
    RegisterAdc = 1, // write: ADC control word; read: ADC status
    RegisterStatus3 = 3,
    RegisterSync = 5,
    RegisterChannelBase = 16, // channel c: 16 + 16c + k
    RegisterComEnable = 64,
    RegisterComDivisor = 65,
    RegisterComData = 66,
    RegisterComRxWaiting = 67,
    RegisterComTxWaiting = 68,
};

NTSTATUS WriteRegister(DeviceExtension* ext, USHORT reg, USHORT value);
// The value is delivered only when both transfers succeeded.
NTSTATUS ReadRegister(DeviceExtension* ext, USHORT reg, USHORT* value);
