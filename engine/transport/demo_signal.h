// The signal of the simulated receiver: low-level noise plus three fixed carriers near 20 MHz
// where they fall inside a stream's band, as complex 32-bit integers (or packed 16-bit pairs).
#pragma once

#include "engine/demod/oscillator.h"

#include <atomic>
#include <cstdint>

// Carriers of the simulated receiver (Hz) and their amplitudes, 2^-exponent of full scale.
inline constexpr int32_t DemoCarriers[3] = {19'999'000, 20'000'000, 20'001'000};
inline constexpr int32_t DemoGainExponents[3] = {8, 6, 8};

// The noise generator's linear-congruential state: one per process, shared by every simulated
// receiver and channel and kept from block to block. Streams running at once draw from it in
// any interleaving.
extern std::atomic<uint32_t> DemoNoiseState;

// Fills `count` i32 components with noise in [-262144, 262128] from DemoNoiseState.
void FillDemoNoise(int32_t* components, uint32_t count);

// The generator of one stream at one sample rate. Its carriers keep their phase from block to
// block and across retunes.
class DemoSignal {
public:
    explicit DemoSignal(uint32_t sampleRate);

    // Fills `count` I/Q pairs for a stream centred at `centre` Hz with `bandwidth`: 32-bit
    // components, or for 16 bits per sample the upper halves rounded half up, packed from the
    // start of the buffer (4 bytes per sample). The buffer holds count i32 pairs.
    void Generate(int32_t* samples, uint32_t count, uint32_t centre, uint32_t bandwidth,
                  uint32_t bitsPerSample);

private:
    TOscillator Oscilator[3];
    float Gain[3];
};
