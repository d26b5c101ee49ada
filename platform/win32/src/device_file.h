// An open of a device interface: the handle CreateFileA returns for a device path.
#pragma once

#include "io_object.h"

#include <k317win32_device.h>

namespace k317w32 {

// Opens the device through its provider; NULL with the provider's error on refusal.
HANDLE openDevice(std::shared_ptr<k317device::DeviceProvider> provider, DWORD access, DWORD share,
                  bool overlapped);

} // namespace k317w32
