/*
 * Translates the driver's identity block into the public record and compares serial numbers within
 * its fixed-size field.
 */
#include "engine/enum/device_record.h"

#include <cstring>

namespace {

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

void FillDeviceInfo(DeviceInfo& record, const DeviceConfig& config) {
    record.Interface = config.Interface;
    std::memcpy(record.SerialNumber, config.SerialNumber, sizeof(record.SerialNumber));
    record.ReservedByte = 0;
    record.VersionB = config.VersionB;
    record.VersionA = config.VersionA;
    record.ReservedWord = 1;
    record.DDC1TypeCount = record.Interface > 0 ? 33 : 24;
}

bool SerialNumberMatches(const DeviceInfo& record, const char* serialNumber) {
    // The record's field may fill all nine bytes; it ends there even without a terminator.
    for (size_t i = 0; i < sizeof(record.SerialNumber); ++i) {
        // A shorter argument ends the loop at its terminator, by mismatch here or by the match
        // below, so nothing past it is read.
        if (FoldAscii(record.SerialNumber[i]) != FoldAscii(serialNumber[i])) {
            return false;
        }
        if (serialNumber[i] == '\0') {
            return true;
        }
    }
    // All nine characters matched; a tenth would make the argument a different number.
    return serialNumber[sizeof(record.SerialNumber)] == '\0';
}
