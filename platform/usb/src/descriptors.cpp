/*
 * Assembles the descriptors as raw little-endian bytes from the receiver's configuration. The USB
 * version picks the speed once, and that choice sets packet sizes, power units and the extra
 * companion descriptors throughout.
 */
#include "descriptors.h"

namespace k317usb::detail {
namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> Configuration(uint8_t value, bool superSpeed) {
    const uint16_t packet = superSpeed ? 1024 : 512;
    // The power byte counts 8 mA units at SuperSpeed (112 is 896 mA) and 2 mA units otherwise (250
    // is 500 mA).
    std::vector<uint8_t> out = {9,
                                kConfigurationDescriptorType,
                                0,
                                0, // total length below
                                1, // interfaces
                                value,
                                0,
                                0x80, // bus powered
                                superSpeed ? uint8_t{112} : uint8_t{250}};
    out.insert(out.end(), {9, kInterfaceDescriptorType, 0, 0,
                           static_cast<uint8_t>(kBulkEndpoints.size()), 0xFF, 0, 0, 0});
    for (uint8_t endpoint : kBulkEndpoints) {
        out.insert(out.end(), {7, kEndpointDescriptorType, endpoint, 0x02});
        PutU16(out, packet);
        out.push_back(0);
        // A companion must directly follow its endpoint; 15 means bursts of up to 16 packets.
        if (superSpeed)
            out.insert(out.end(), {6, kSuperSpeedCompanionType, 15, 0, 0, 0});
    }
    // Known only now: 9 + 9 + 6 * 7 = 60 bytes, or 96 with six companions of 6 bytes.
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

} // namespace

Descriptors BuildDescriptors(const ReceiverConfig& config) {
    const bool superSpeed = IsSuperSpeed(config.BcdUsb);
    Descriptors descriptors{};
    std::vector<uint8_t> device = {18, kDeviceDescriptorType};
    PutU16(device, config.BcdUsb);
    // The last byte is endpoint 0's packet size: at SuperSpeed an exponent (2^9 = 512), otherwise
    // plain bytes.
    device.insert(device.end(), {0, 0, 0, superSpeed ? uint8_t{9} : uint8_t{64}});
    PutU16(device, config.VendorId);
    PutU16(device, config.ProductId);
    PutU16(device, config.BcdDevice);
    device.insert(device.end(), {0, 0, 0, static_cast<uint8_t>(config.ConfigurationValues.size())});
    // The pieces must add up to exactly 18 bytes, since the copy does not check the array's size.
    std::copy(device.begin(), device.end(), descriptors.Device.begin());
    for (uint8_t value : config.ConfigurationValues)
        descriptors.Configurations.push_back(Configuration(value, superSpeed));
    return descriptors;
}

} // namespace k317usb::detail
