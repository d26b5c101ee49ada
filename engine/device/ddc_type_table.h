// The DDC types 0..32: sample rate (100 MHz / d, rounded), bandwidth and bits per component.
#pragma once

#include "include/K317API.h"

#include <cstdint>

inline constexpr uint32_t kDDCTypeCount = 33;
// Receivers without a USB 3 connection offer types 0..23 only.
inline constexpr uint32_t kDDCTypeCountUsb2 = 24;

extern const DDCInfo DDCTypeTable[kDDCTypeCount];
