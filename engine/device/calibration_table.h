// The library's built-in calibration table (values in 0.01 dB), which the diagnostic object
// writes out as a header file.
#pragma once

#include "include/K317API.h"

#include <cstdint>

inline constexpr uint32_t kDefaultCalibrationCount = 9;
// The one calibration table format the library reads.
inline constexpr uint16_t kCalibrationVersion = 0x100;

extern const CalibrationEntry DefaultCalibrationTable[kDefaultCalibrationCount];
