/*
 * Checks an image against the expected one as its chunks arrive, keeping a count and a verdict
 * instead of the bytes.
 */
#include "fpga_loader.h"

namespace k317usb::detail {

bool FpgaLoader::chunk(uint16_t value, const uint8_t* data, uint32_t length) {
    const bool first = (value & kFirstChunk) != 0;
    const bool last = (value & kLastChunk) != 0;
    // The length field has 12 bits: a whole chunk of 512 says 0x200.
    if ((value & kLengthMask) != length || length > kMaxChunk ||
        (!first && state_ != FpgaState::Receiving)) {
        state_ = FpgaState::Failed;
        return false;
    }
    if (first) {
        state_ = FpgaState::Receiving;
        received_ = 0;
        intact_ = true;
    }
    compare(data, length);
    // A wrong byte does not refuse its own chunk; it shows here, as does an image that is too
    // short.
    if (last)
        state_ = intact_ && received_ == expected_.Size ? FpgaState::Configured : FpgaState::Failed;
    return state_ != FpgaState::Failed;
}

void FpgaLoader::compare(const uint8_t* data, uint32_t length) {
    // The size test comes first so that ByteAt is not asked beyond the image.
    for (uint32_t i = 0; i < length && intact_; ++i)
        intact_ = received_ + i < expected_.Size && expected_.ByteAt(received_ + i) == data[i];
    received_ += length;
}

} // namespace k317usb::detail
