// The records the receiver keeps in its memory and sends on request: the 17-byte identity block
// (vendor request 0xC3) and the calibration table (vendor request 0xC4).
#pragma once

#include <k317usb_receiver_config.h>

#include <array>
#include <cstdint>
#include <vector>

namespace k317usb::detail {

inline constexpr uint32_t kIdentityBlockSize = 17;
inline constexpr uint32_t kSerialNumberBytes = 9;

// VersionA, VersionB, CalibrationCount, CalibrationVersion (little-endian u16), then the serial
// number in 9 bytes, NUL-padded.
std::array<uint8_t, kIdentityBlockSize> IdentityBlock(const ReceiverConfig& config);

// Frequency u32, value i16, two zero bytes per entry.
std::vector<uint8_t> CalibrationBytes(const std::vector<CalibrationPoint>& table);

} // namespace k317usb::detail
