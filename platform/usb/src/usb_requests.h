// The standard control requests and the fields of a request type, as both sides of endpoint 0
// (the bus and the receiver's firmware) use them.
#pragma once

#include <cstdint>

namespace k317usb::detail {

inline constexpr uint8_t kClearFeature = 1;
inline constexpr uint8_t kGetDescriptor = 6;
inline constexpr uint8_t kSetConfiguration = 9;
inline constexpr uint8_t kSetInterface = 11;
inline constexpr uint16_t kEndpointHalt = 0; // feature selector

inline constexpr uint8_t kDirectionIn = 0x80;
inline constexpr uint8_t kTypeMask = 0x60;
inline constexpr uint8_t kTypeStandard = 0x00;
inline constexpr uint8_t kTypeVendor = 0x40;
inline constexpr uint8_t kRecipientMask = 0x1F;
inline constexpr uint8_t kRecipientDevice = 0;
inline constexpr uint8_t kRecipientInterface = 1;
inline constexpr uint8_t kRecipientEndpoint = 2;

} // namespace k317usb::detail
