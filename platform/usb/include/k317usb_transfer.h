// One USB transfer as the bus hands it to a simulated device: a control transfer on endpoint 0
// (its direction given by the request type) or a bulk transfer on one of the device's endpoints
// (bit 7 of the address: in).
#pragma once

#include <cstdint>
#include <functional>

namespace k317usb {

enum class TransferStatus : uint8_t {
    Success,
    Stall,      // the device refused the request, or the endpoint is halted
    Cancelled,  // cancelled or aborted before the device answered
    DeviceGone, // the device was unplugged
};

// The setup packet of a control transfer; its length field is the transfer's Length.
struct ControlRequest {
    uint8_t RequestType; // bit 7: device to host
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
};

inline constexpr uint8_t kControlEndpoint = 0;
constexpr bool IsInEndpoint(uint8_t endpoint) {
    return (endpoint & 0x80) != 0;
}

struct Transfer {
    uint8_t Endpoint = kControlEndpoint;
    ControlRequest Setup{};    // control transfers only
    uint8_t* Buffer = nullptr; // Length bytes, read (out) or written (in)
    uint32_t Length = 0;
    // Results.
    TransferStatus Status = TransferStatus::Success;
    uint32_t Actual = 0; // bytes moved
    // Called once when a transfer that pended has ended, on the device's thread or on the
    // thread that cancels it; never for a transfer that completed within submit().
    std::function<void(Transfer&)> Completion;
};

enum class Submitted : uint8_t {
    Completed, // Status and Actual are set
    Pending,   // Completion will be called
};

} // namespace k317usb
