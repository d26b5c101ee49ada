// A receiver's calibration table (CalibrationEntry points in ascending frequency, values in
// 0.01 dB) and the gain curve interpolated from it. The curve is held flat from the last point
// below 50 MHz up to 50 MHz and from there up to the first point above, so that it is never
// interpolated across the 50 MHz fold of the ADC.
#pragma once

#include "include/K317API.h"

#include <cstdint>
#include <memory>

class CalibrationCurve {
public:
    // Takes the table of `count` entries; an empty one (or none) gives 0 dB everywhere.
    void Assign(std::unique_ptr<CalibrationEntry[]> entries, uint16_t count);
    void Clear() { Assign(nullptr, 0); }
    bool Empty() const { return Count == 0; }
    uint16_t Size() const { return Count; }

    // dB at `hz`.
    float Value(uint32_t hz) const;
    // `count` values in dB from centre - span/2 (32-bit unsigned: a span reaching below 0 Hz
    // wraps) in steps of span/count, each taken at the whole hertz below its position.
    void Curve(uint32_t centreHz, uint32_t spanHz, float* values, uint32_t count) const;

private:
    double Interpolated(uint32_t hz) const; // 0.01 dB

    std::unique_ptr<CalibrationEntry[]> Entries;
    uint16_t Count = 0;
    // The last entry below 50 MHz and the first at or above it, when that one is neither the
    // first nor the last entry; else -1 (no hold).
    int32_t Below50 = -1;
    int32_t Above50 = -1;
};
