// Makes the bytes of a stream slice: interleaved I/Q pairs, little-endian two's complement,
// I first, of 16 or 32 bits per component.
#pragma once

#include "stream_channel.h"

#include <cstdint>

namespace k317usb::detail {

void RenderSlice(const StreamSlice& slice, uint8_t* out);

} // namespace k317usb::detail
