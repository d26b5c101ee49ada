// CPU-specific kernels of the receive chain: the signal-level meter, the fixed IF gain and the
// audio gain. Each is reached through a process-wide pointer that SelectDeviceKernels sets once
// at library load; until then the pointers hold the portable variants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/cpu_features.h"

// Peak and per-component RMS of a block of complex samples, already scaled.
struct SignalLevel {
    float Peak;
    float Rms;
};

// The level stored for a block whose value is not above 0.
inline constexpr float kSignalLevelFloor = 2e-16f;

// Over the n complex samples of block: s = sum(I^2 + Q^2), p = max(I^2 + Q^2);
// Rms = sqrt(s / 2n) x scale and Peak = sqrt(p) x scale, each floored at kSignalLevelFloor.
using LevelMeterKernel = SignalLevel (*)(const float* block, uint32_t n, float scale);

// values[i] = clamp(values[i] x factor, -1, 1) for every i < count.
using ScaleClipKernel = void (*)(float* values, size_t count, float factor);

enum class ChainKernelVariant : uint32_t {
    X87,  // one value per step, in double precision
    Sse,  // meter 2 samples per step; gains 16 floats per step
    Sse3, // meter 8 samples per step with horizontal adds; gains as Sse
};

struct ChainKernels {
    LevelMeterKernel LevelMeter;
    ScaleClipKernel FixedIfGain; // on the 2N floats of a DDC2 block
    ScaleClipKernel AudioGain;   // on the floats of an audio block
};

// The kernels of one variant (for tests and benchmarks; the variant must run on this processor).
ChainKernels ChainKernelsOf(ChainKernelVariant variant);

// The variant SelectDeviceKernels picks for a feature set.
ChainKernelVariant ChooseChainKernelVariant(CpuFeatures features);

// The process-wide pointers.
extern ChainKernels DeviceKernels;

// At library load: sets DeviceKernels from GetCpuFeatures; returns the features masked with
// CPU_SSE.
CpuFeatures SelectDeviceKernels();

// The pointers' entries for the chain.
inline SignalLevel MeasureSignalLevel(const float* block, uint32_t n, float scale) {
    return DeviceKernels.LevelMeter(block, n, scale);
}

// Per-variant kernels.
SignalLevel LevelMeterX87(const float* block, uint32_t n, float scale);
SignalLevel LevelMeterSse(const float* block, uint32_t n, float scale);
SignalLevel LevelMeterSse3(const float* block, uint32_t n, float scale);
void ScaleClipX87(float* values, size_t count, float factor);
void ScaleClipSse(float* values, size_t count, float factor);

// The common end of every meter: the levels from the sum and the peak of I^2 + Q^2.
SignalLevel FinishSignalLevel(double sum, double peak, uint32_t n, float scale);
