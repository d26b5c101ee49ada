#pragma once

#include "include/K317API.h"

// Fills the identity part of a receiver's record from the identity block its driver returns.
// The device path is the caller's to set.
void FillDeviceInfo(DeviceInfo& record, const DeviceConfig& config);

// Whether `serialNumber` names the record's receiver: equal up to the case of ASCII letters.
bool SerialNumberMatches(const DeviceInfo& record, const char* serialNumber);
