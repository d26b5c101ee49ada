// The stand-in for the receiver's FPGA configuration image: an opaque, deterministic block of
// the size the library sends. The build writes it to a file that is embedded as the library's
// resource; whatever receives an image can regenerate it here and check it byte for byte.
#pragma once

#include <cstdint>

inline constexpr uint32_t K317FpgaImageSize = 718569;

// Byte `index` of the image: a hash of the position, so that a lost, repeated or shifted block
// shows as well as a wrong byte.
constexpr unsigned char K317FpgaImageByte(uint32_t index) {
    uint32_t x = index * 0x9E3779B1u + 0x4B333137u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<unsigned char>(x);
}
