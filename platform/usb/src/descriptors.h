// The receiver's USB descriptors as it sends them: one device descriptor and one configuration
// descriptor per configuration, each holding the vendor interface with the six bulk endpoints.
#pragma once

#include <k317usb_receiver_config.h>

#include <array>
#include <cstdint>
#include <vector>

namespace k317usb::detail {

inline constexpr uint8_t kDeviceDescriptorType = 1;
inline constexpr uint8_t kConfigurationDescriptorType = 2;
inline constexpr uint8_t kInterfaceDescriptorType = 4;
inline constexpr uint8_t kEndpointDescriptorType = 5;
inline constexpr uint8_t kSuperSpeedCompanionType = 0x30;

// The bulk endpoints in descriptor order: samples of channels 0 and 1, register replies, then
// register commands and the two further out pipes.
inline constexpr std::array<uint8_t, 6> kBulkEndpoints = {0x81, 0x82, 0x83, 0x01, 0x02, 0x03};

struct Descriptors {
    std::array<uint8_t, 18> Device;
    std::vector<std::vector<uint8_t>> Configurations; // by configuration index
};

Descriptors BuildDescriptors(const ReceiverConfig& config);

constexpr bool IsSuperSpeed(uint16_t bcdUsb) {
    return bcdUsb >> 8 >= 3;
}

} // namespace k317usb::detail
