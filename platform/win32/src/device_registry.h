// The device interfaces that a kernel has registered, looked up by CreateFileA.
#pragma once

#include <k317win32_device.h>

namespace k317w32 {

// The provider of an enabled interface with this path (compared without regard to case),
// or null.
std::shared_ptr<k317device::DeviceProvider> findEnabledDevice(const char* path);

} // namespace k317w32
