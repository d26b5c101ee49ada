// What the receiver's channels sample: the antenna's tones (as phase increments per 10 ns ADC
// sample, in units of 2^-64 cycles, so that every receiver sees one carrier at one phase at one
// instant) and the noise, made per sample index so that a sample's value does not depend on how
// the stream was cut into transfers.
#pragma once

#include <k317usb_receiver_config.h>

#include <cstdint>
#include <vector>

namespace k317usb::detail {

inline constexpr double kAdcRate = 100e6;
inline constexpr int64_t kAdcSampleNs = 10;

struct ToneModel {
    uint64_t Increment; // per ADC sample
    double Amplitude;
};

struct SignalModel {
    SamplePattern Pattern;
    std::vector<ToneModel> Tones;
    double NoiseAmplitude;
    uint64_t NoiseSeed;
};

SignalModel MakeSignalModel(const ReceiverConfig& config);

// The phase increment per ADC sample of a frequency, modulo one cycle.
uint64_t PhaseIncrement(double frequencyHz);

} // namespace k317usb::detail
