// The Win32 error that a user-mode caller sees for a request's final NTSTATUS.
#pragma once

#include <wdm.h>

#include <cstdint>

namespace k317kernel {

uint32_t win32ErrorOf(NTSTATUS status);

} // namespace k317kernel
