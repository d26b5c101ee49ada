// Counting of requests in progress and of URBs in flight, which lets queries and removal wait
// for quiet.
#pragma once

#include "driver/device_extension.h"

VOID IoCountUp(DeviceExtension* ext);
VOID IoCountDown(DeviceExtension* ext);
// The count of a successful open stays with its handle until close.
VOID IoCountKeepForHandle(DeviceExtension* ext);
VOID IoCountReleaseHandle(DeviceExtension* ext);
VOID UrbCountUp(DeviceExtension* ext);
VOID UrbCountDown(DeviceExtension* ext);
