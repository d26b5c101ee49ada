/*
 * Looks up a correction in a table of frequency points, which must be in ascending order. Assign
 * takes ownership and locates the two points around 50 MHz once; Interpolated then holds the ends
 * and both sides of that fold flat and is linear elsewhere. Value scales the result by 1/100, and
 * Curve samples Value across a span.
 */
#include "engine/transport/calibration_curve.h"

#include <algorithm>

namespace {

constexpr uint32_t kFoldHz = 50000000;

} // namespace

void CalibrationCurve::Assign(std::unique_ptr<CalibrationEntry[]> entries, uint16_t count) {
    Entries = std::move(entries);
    // A null table counts as empty whatever count says.
    Count = Entries ? count : 0;
    Below50 = Above50 = -1;
    // The hold needs a point below the fold, and the last point is never taken as the first
    // above it.
    for (int32_t i = 1; i + 1 < Count; ++i) {
        // With points at 40, 49, 51 and 60 MHz this stops at i = 2, giving Below50 = 1 and Above50
        // = 2.
        if (Entries[i].Frequency >= kFoldHz) {
            if (Entries[i - 1].Frequency < kFoldHz) {
                Below50 = i - 1;
                Above50 = i;
            }
            break;
        }
    }
}

double CalibrationCurve::Interpolated(uint32_t hz) const {
    const CalibrationEntry& first = Entries[0];
    const CalibrationEntry& last = Entries[Count - 1];
    if (hz <= first.Frequency)
        return first.Value;
    if (hz >= last.Frequency)
        return last.Value;
    if (Below50 >= 0) {
        // Exactly 50 MHz meets neither hold and goes on to the search below.
        if (hz >= Entries[Below50].Frequency && hz < kFoldHz)
            return Entries[Below50].Value;
        if (hz > kFoldHz && hz <= Entries[Above50].Frequency)
            return Entries[Above50].Value;
    }
    // Every earlier entry lies below hz here, so the frequencies of an interpolated pair
    // differ.
    for (uint32_t i = 1; i < Count; ++i) {
        const CalibrationEntry& e = Entries[i];
        if (hz == e.Frequency)
            return e.Value;
        if (hz < e.Frequency) {
            const CalibrationEntry& p = Entries[i - 1];
            // Between 10 MHz with value 100 and 20 MHz with value 200, 15 MHz gives 150, which
            // Value returns as 1.5.
            return p.Value + (double(hz) - p.Frequency) * (e.Value - p.Value) /
                                 (double(e.Frequency) - p.Frequency);
        }
    }
    return 0.0;
}

float CalibrationCurve::Value(uint32_t hz) const {
    if (Empty())
        return 0.0f;
    return static_cast<float>(Interpolated(hz)) / 100.0f;
}

void CalibrationCurve::Curve(uint32_t centreHz, uint32_t spanHz, float* values,
                             uint32_t count) const {
    if (Empty()) {
        std::fill(values, values + count, 0.0f);
        return;
    }
    // A centre of 30 MHz, a span of 20 MHz and 4 points sample 20, 25, 30 and 35 MHz; the upper
    // edge is left out.
    double x = static_cast<uint32_t>(centreHz - (spanHz >> 1));
    const double step = count ? double(spanHz) / count : 0.0;
    float v = 0.0f;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < count; ++k, x += step) {
        const auto hz = static_cast<uint32_t>(static_cast<int64_t>(x));
        // Steps below 1 Hz repeat the same whole frequency and reuse its value. The k == 0 test is
        // needed because a first frequency of 0 would equal the initial previous.
        if (k == 0 || hz != previous)
            v = Value(hz);
        previous = hz;
        values[k] = v;
    }
}
