// Bus type identifiers that IoGetDeviceProperty(DevicePropertyBusTypeGuid) reports.
#pragma once

#include <wdm.h>

K317_KERNEL_EXTERN_C_BEGIN
extern const GUID GUID_BUS_TYPE_USB;
extern const GUID GUID_BUS_TYPE_PCI;
K317_KERNEL_EXTERN_C_END
