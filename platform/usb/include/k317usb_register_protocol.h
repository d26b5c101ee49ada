// The register protocol on the receiver's bulk pipes: commands to endpoint 0x01, replies from
// endpoint 0x83. A write is r | 0x8000, v & 0xFF, v >> 8 (three little-endian u16); a read is
// r | 0xC000, answered by a reply whose bytes 2 and 4 carry the value's low and high bytes.
#pragma once

#include <array>
#include <cstdint>

namespace k317usb {

inline constexpr uint8_t kCommandEndpoint = 0x01;
inline constexpr uint8_t kReplyEndpoint = 0x83;
inline constexpr uint16_t kRegisterMask = 0x3FFF;

namespace register_protocol_detail {
constexpr std::array<uint8_t, 6> CommandWithValue(uint16_t command, uint16_t value) {
    return {static_cast<uint8_t>(command),    static_cast<uint8_t>(command >> 8),
            static_cast<uint8_t>(value),      0,
            static_cast<uint8_t>(value >> 8), 0};
}
} // namespace register_protocol_detail

constexpr std::array<uint8_t, 6> EncodeRegisterWrite(uint16_t reg, uint16_t value) {
    return register_protocol_detail::CommandWithValue(static_cast<uint16_t>(reg | 0x8000), value);
}

constexpr std::array<uint8_t, 2> EncodeRegisterRead(uint16_t reg) {
    const uint16_t command = static_cast<uint16_t>(reg | 0xC000);
    return {static_cast<uint8_t>(command), static_cast<uint8_t>(command >> 8)};
}

// The reply to a read of `reg`: laid out as a write of the value, with the read's command word.
constexpr std::array<uint8_t, 6> EncodeRegisterReply(uint16_t reg, uint16_t value) {
    return register_protocol_detail::CommandWithValue(static_cast<uint16_t>(reg | 0xC000), value);
}

constexpr uint16_t DecodeRegisterReply(const uint8_t* reply) {
    return static_cast<uint16_t>(reply[2] | reply[4] << 8);
}

} // namespace k317usb
