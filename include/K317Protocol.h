// The device request protocol shared by the K317API library and the K317 driver: device-control
// codes of device type 0x22 with any access, code = 0x22 * 65536 + function * 4 + method.
#pragma once

#include <cstdint>

constexpr uint32_t K317ControlCode(uint32_t function, uint32_t method) {
    return 0x22u << 16 | function << 2 | method;
}

inline constexpr uint32_t K317MethodBuffered = 0;

// u32 out: the driver interface version.
inline constexpr uint32_t IoctlGetDriverVersion = K317ControlCode(0xA00, K317MethodBuffered);
// u8 out: 1 when the device runs on a USB 3 connection, else 0.
inline constexpr uint32_t IoctlGetInterface = K317ControlCode(0xA01, K317MethodBuffered);

// The one driver interface version this library works with.
inline constexpr uint32_t K317DriverInterfaceVersion = 1;

static_assert(IoctlGetDriverVersion == 0x222800);
static_assert(IoctlGetInterface == 0x222804);
