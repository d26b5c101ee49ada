// The frequency plan of the IF chain's five oscillators. A component at DDC2 offset x leaves the
// demodulator shift at x - D; the filter shift puts the demodulator filter's centre at 0 Hz, each
// enabled notch moves its frequency to 0 Hz for its high-pass filter, and the back shift leaves
// the demodulator frequency at 0 Hz with the total shift at -D.
#pragma once

#include <cstdint>

struct IfTuning {
    uint32_t DemodulatorMode;
    int32_t DemodulatorFrequency;        // D
    uint32_t DemodulatorFilterBandwidth; // W
    int32_t DemodulatorFilterShift;      // S
    bool NotchEnabled[2];
    int32_t NotchFrequency[2];
};

// Oscillator frequencies in Hz, computed in 64 bits so that no sum of offsets overflows.
struct IfOscillatorPlan {
    int64_t DemodShift;
    int64_t FilterShift;
    int64_t Notch[2];
    int64_t BackShift;
};

inline constexpr uint32_t kLowerSidebandMode = 4;
inline constexpr uint32_t kUpperSidebandMode = 5;

IfOscillatorPlan PlanIfOscillators(const IfTuning& tuning);

// The frequency with the same effect on a stream sampled at fs, in [-fs/2, fs/2): what the
// oscillators are set to, so that no sum of offsets leaves their 32-bit range.
int32_t ReduceFrequency(int64_t hz, uint32_t fs);
