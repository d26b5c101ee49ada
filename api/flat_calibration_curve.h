#pragma once

#include "include/K317API.h"

// The receiver's calibration curve (IK317Device::GetCalibrationCurve) over a receiver handle, in
// the frame of the exported forwarders. The library keeps it to itself: it is not exported.
K317_EXTERN_C BOOL WINAPI GetCalibrationCurve(uint32_t hDevice, uint32_t CenterFrequency,
                                              uint32_t Span, float* Values, uint32_t Count);
