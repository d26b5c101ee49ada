// The FPGA configuration port behind vendor request 0xC1. The image arrives in chunks whose
// wValue carries a first flag (0x8000), a last flag (0x4000) and the chunk length (low 12 bits);
// each byte is compared with the one image the receiver accepts, and only that image, received
// whole and in order, configures the FPGA.
#pragma once

#include <k317usb_receiver.h>
#include <k317usb_receiver_config.h>

#include <cstdint>

namespace k317usb::detail {

class FpgaLoader {
public:
    static constexpr uint16_t kFirstChunk = 0x8000;
    static constexpr uint16_t kLastChunk = 0x4000;
    static constexpr uint16_t kLengthMask = 0x0FFF;
    static constexpr uint32_t kMaxChunk = 512;

    explicit FpgaLoader(FpgaImage expected) : expected_(std::move(expected)) {}

    // One chunk; false: the request is refused (stalled) and the FPGA stays unconfigured. A
    // first chunk clears the FPGA and begins a new image.
    bool chunk(uint16_t value, const uint8_t* data, uint32_t length);

    FpgaState state() const { return state_; }
    bool configured() const { return state_ == FpgaState::Configured; }
    uint32_t received() const { return received_; }

private:
    void compare(const uint8_t* data, uint32_t length);

    FpgaImage expected_;
    FpgaState state_ = FpgaState::Unconfigured;
    uint32_t received_ = 0;
    bool intact_ = false;
};

} // namespace k317usb::detail
