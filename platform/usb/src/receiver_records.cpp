/*
 * Lays out the configured identity and calibration values as byte records, field by field, so that
 * the result does not depend on the host's byte order.
 */
#include "receiver_records.h"

#include <algorithm>

namespace k317usb::detail {
namespace {

template <size_t N>
void PutLe(uint8_t* out, uint64_t value) {
    for (size_t i = 0; i < N; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

std::array<uint8_t, kIdentityBlockSize> IdentityBlock(const ReceiverConfig& config) {
    std::array<uint8_t, kIdentityBlockSize> block{};
    PutLe<2>(&block[0], config.VersionA);
    PutLe<2>(&block[2], config.VersionB);
    PutLe<2>(&block[4], config.Calibration.size());
    PutLe<2>(&block[6], config.CalibrationVersion);
    // A longer serial number is cut at 9 bytes; 8 + 9 fills the block exactly.
    const size_t length = std::min<size_t>(config.SerialNumber.size(), kSerialNumberBytes);
    std::copy_n(config.SerialNumber.begin(), length, &block[8]);
    return block;
}

std::vector<uint8_t> CalibrationBytes(const std::vector<CalibrationPoint>& table) {
    std::vector<uint8_t> bytes(table.size() * 8);
    for (size_t i = 0; i < table.size(); ++i) {
        PutLe<4>(&bytes[8 * i], table[i].FrequencyHz);
        // The cast keeps the two's complement: -2 is stored as FE FF.
        PutLe<2>(&bytes[8 * i + 4], static_cast<uint16_t>(table[i].Value));
    }
    return bytes;
}

} // namespace k317usb::detail
