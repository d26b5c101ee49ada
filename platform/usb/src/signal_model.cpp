/*
 * Turns the configured tones into 64-bit phase steps, where the full range is one cycle.
 */
#include "signal_model.h"

#include <cmath>

namespace k317usb::detail {

uint64_t PhaseIncrement(double frequencyHz) {
    long double cycles = static_cast<long double>(frequencyHz) / kAdcRate;
    // Keeps the fraction only: 25 MHz is a quarter cycle, 2^62, and -25 MHz wraps to three
    // quarters.
    cycles -= std::floor(cycles);
    if (cycles >= 1) // a tiny negative frequency rounds up to a whole cycle
        return 0;
    return static_cast<uint64_t>(cycles * 18446744073709551616.0L);
}

SignalModel MakeSignalModel(const ReceiverConfig& config) {
    SignalModel model{config.Pattern, {}, config.NoiseAmplitude, config.NoiseSeed};
    for (const Tone& tone : config.Tones)
        model.Tones.push_back({PhaseIncrement(tone.FrequencyHz), tone.Amplitude});
    return model;
}

} // namespace k317usb::detail
