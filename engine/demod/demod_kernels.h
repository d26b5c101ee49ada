// The per-sample kernels of the demodulator and the state they run on. Every kernel covers all
// n samples of a block, whatever n (n >= 1). Blocks are n complex samples, interleaved I, Q;
// kernels that write "in place" put their n real outputs over the first n floats.
#pragma once

#include <cstdint>

#include "dsp/cpu_features.h"

inline constexpr uint32_t kDelayRingSize = 512;

// The numeric state of a demodulator. Coefficients named Gain and Decay are the two factors of
// a one-pole low-pass: y = y x Decay + x x Gain, Gain = 1 - Decay.
struct DemodulatorState {
    // DC removal, 5 Hz; DcState[1] serves the upper half of the both-sidebands path.
    float DcGain = 0.0f;
    float DcDecay = 0.0f;
    float DcState[2] = {};

    // Modulation depth 0..1, smoothed from block to block.
    float AmDepth = 0.0f;
    float AmDepthGain = 0.5f;
    float AmDepthDecay = 0.5f;

    // Carrier loop: frequency in radians per sample, phase in radians, lock = cos 2 phi of the
    // residual phase phi, smoothed at 2 Hz.
    float PllLock = 0.0f;
    float PllLockGain = 0.0f;
    float PllLockDecay = 0.0f;
    float PllMinFrequency = 0.0f;
    float PllMaxFrequency = 0.0f;
    float PllProportional = 0.0f;
    float PllIntegral = 0.0f;
    float PllPhase = 0.0f;
    float PllNullError = 0.0f; // the error of a sample that is exactly 0
    float PllFrequency = 0.0f;

    // CW and DRM mixer: the receiver's table of MixerTableSize (the sample rate) entries
    // e^{-j 2 pi (k+1) / size} as (re, im) pairs; NULL while it has none for the rate.
    const float* MixerTable = nullptr;
    uint32_t MixerTableSize = 0;
    int32_t MixerPhase = 0; // in [0, MixerTableSize)
    uint32_t MixerStep = 0; // in [0, MixerTableSize]

    // The 512-sample delay of the in-phase half of the sideband path.
    float DelayRing[kDelayRingSize] = {};
    uint32_t DelayIndex = 0;

    // FM discriminator and meter: the previous sample, the 1 Hz mean of the discriminator output
    // and its smoothed peak-to-peak spread (both in units of fs/2).
    float FmPrevious[2] = {};
    float FmMean = 0.0f;
    float FmSpread = 0.0f;
    float FmMeanGain = 0.0f;
    float FmMeanDecay = 0.0f;
};

// Envelope: m = |x|, output m minus its DC (DcState[0]); the block's depth (max - min) /
// (max + min) of m updates AmDepth. In place.
using AmKernelFn = void (*)(DemodulatorState& state, float* block, uint32_t n);
// Updates FmMean per value and FmSpread from the block's peak-to-peak of the values.
using FmMeterKernelFn = void (*)(DemodulatorState& state, const float* values, uint32_t n);

// The process-wide choices, set by SelectDemodKernels; the portable variants until then.
extern AmKernelFn AmKernel;
extern FmMeterKernelFn FmMeterKernel;

// At library load: the kernel variants for the processor, SineTable48k and the DRM decoder's
// start lock.
void SelectDemodKernels(CpuFeatures features);

enum class DemodKernelVariant : uint32_t {
    X87, // portable scalar code, each step in double precision
    Sse, // four samples per step
    Sse3 // as Sse, the magnitudes formed with horizontal adds
};

DemodKernelVariant ChooseAmKernelVariant(CpuFeatures features);
DemodKernelVariant ChooseFmMeterKernelVariant(CpuFeatures features);
AmKernelFn AmKernelFor(DemodKernelVariant variant);
FmMeterKernelFn FmMeterKernelFor(DemodKernelVariant variant); // Sse3 gives the Sse variant

void AmKernelX87(DemodulatorState& state, float* block, uint32_t n);
void AmKernelSse(DemodulatorState& state, float* block, uint32_t n);
void AmKernelSse3(DemodulatorState& state, float* block, uint32_t n);
void FmMeterKernelX87(DemodulatorState& state, const float* values, uint32_t n);
void FmMeterKernelSse(DemodulatorState& state, const float* values, uint32_t n);

// The depth (max - min) / (max + min) of a block's envelope, 0 when max + min is 0.
float EnvelopeDepth(float minimum, float maximum);
// AmDepth = depth x AmDepthGain + AmDepth x AmDepthDecay.
void SmoothAmDepth(DemodulatorState& state, float depth);

// The phase step per sample in units of pi (+-1 at +-fs/2), into out[0..n); FmPrevious keeps the
// block's last sample.
void FmDiscriminate(DemodulatorState& state, const float* block, float* out, uint32_t n);

// Re{x e^{j phi}} with phi stepping by MixerStep table entries per sample, in place: the signal
// moves up by MixerStep Hz. Zeros while there is no table.
void MixToReal(DemodulatorState& state, float* block, uint32_t n);

// I + Q and I - Q, in place.
void UpperSidebandKernel(float* block, uint32_t n);
void LowerSidebandKernel(float* block, uint32_t n);

// Exchanges each value with the delay ring: values come out 512 samples late.
void DelayThroughRing(DemodulatorState& state, float* values, uint32_t n);

// Sideband selection from a (the delayed in-phase values) and b (their quadrature, Hilbert
// filtered), DC removed; the output replaces a.
using SidebandKernelFn = void (*)(DemodulatorState& state, float* a, const float* b, uint32_t n);
void SidebandLower(DemodulatorState& state, float* a, const float* b, uint32_t n); // a - b
void SidebandUpper(DemodulatorState& state, float* a, const float* b, uint32_t n); // a + b
void SidebandBoth(DemodulatorState& state, float* a, const float* b, uint32_t n);  // the mean

// The carrier loop over a block: each sample turned by -PllPhase in place, the loop advanced.
void PllTrack(DemodulatorState& state, float* block, uint32_t n);

// After PllTrack: the in-phase component minus its DC, in place; its magnitude's depth updates
// AmDepth.
void SyncBothSidebands(DemodulatorState& state, float* block, uint32_t n);
// After PllTrack: only the depth of the in-phase magnitude.
void SyncDepth(DemodulatorState& state, const float* block, uint32_t n);
