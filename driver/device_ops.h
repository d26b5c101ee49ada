// Hardware operations of the table that are also called directly inside the driver.
#pragma once

#include "driver/device_extension.h"

NTSTATUS StopChannel(DeviceExtension* ext, ULONG c);
bool IsArmed(DeviceExtension* ext, ULONG c);
VOID SetArmed(DeviceExtension* ext, ULONG c, UCHAR armed);
