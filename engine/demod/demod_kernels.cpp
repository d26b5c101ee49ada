// The portable demodulator kernels, the fixed kernels every processor runs, and the selection
// of the vector variants.
#include "engine/demod/demod_kernels.h"

#include <algorithm>
#include <cmath>

#include "engine/demod/demod_kernel_steps.h"
#include "engine/demod/drm_job.h"
#include "engine/demod/sine_table_48k.h"

namespace {

// 1 / pi as single precision, the unit of the discriminator output.
constexpr float kInversePi = 0.31830987f;
constexpr double kTwoPi = 6.283185307179586;

// Reads a[i] before replacing it, so the output can share the input's storage. Both
// single-sideband kernels use DcState[0], so a switch between them carries on from the same DC
// estimate.
template <class Combine>
void SidebandSingle(DemodulatorState& state, float* a, const float* b, uint32_t n,
                    Combine combine) {
    float dc = state.DcState[0];
    for (uint32_t i = 0; i < n; ++i) {
        a[i] = RemoveDc(dc, combine(a[i], b[i]), state.DcDecay, state.DcGain);
    }
    state.DcState[0] = dc;
}

} // namespace

AmKernelFn AmKernel = AmKernelX87;
FmMeterKernelFn FmMeterKernel = FmMeterKernelX87;

// SSE is the gate: a feature set with SSE3 but not SSE still gets the portable kernel.
DemodKernelVariant ChooseAmKernelVariant(CpuFeatures features) {
    if ((features & CPU_SSE) == 0) {
        return DemodKernelVariant::X87;
    }
    return (features & CPU_SSE3) != 0 ? DemodKernelVariant::Sse3 : DemodKernelVariant::Sse;
}

DemodKernelVariant ChooseFmMeterKernelVariant(CpuFeatures features) {
    return (features & CPU_SSE) != 0 ? DemodKernelVariant::Sse : DemodKernelVariant::X87;
}

AmKernelFn AmKernelFor(DemodKernelVariant variant) {
    switch (variant) {
    case DemodKernelVariant::Sse:
        return AmKernelSse;
    case DemodKernelVariant::Sse3:
        return AmKernelSse3;
    default:
        return AmKernelX87;
    }
}

FmMeterKernelFn FmMeterKernelFor(DemodKernelVariant variant) {
    return variant == DemodKernelVariant::X87 ? FmMeterKernelX87 : FmMeterKernelSse;
}

// The kernel pointers are plain variables written without a lock, so this must finish before
// another thread calls through them.
void SelectDemodKernels(CpuFeatures features) {
    AmKernel = AmKernelFor(ChooseAmKernelVariant(features));
    FmMeterKernel = FmMeterKernelFor(ChooseFmMeterKernelVariant(features));
    FillSineTable48k();
    InitDrmStartLock();
}

// A minimum of 0.5 and a maximum of 1.5 give 1.0 / 2.0 = 0.5. A silent block has sum 0 and yields
// 0 instead of a division by zero.
float EnvelopeDepth(float minimum, float maximum) {
    const double sum = static_cast<double>(maximum) + minimum;
    return sum != 0 ? static_cast<float>((static_cast<double>(maximum) - minimum) / sum) : 0.0f;
}

// Runs once per block, so the smoothing time depends on the block length. With both factors at
// 0.5, a steady depth of 0.8 takes AmDepth from 0 to 0.4, then 0.6.
void SmoothAmDepth(DemodulatorState& state, float depth) {
    state.AmDepth = depth * state.AmDepthGain + state.AmDepth * state.AmDepthDecay;
}

// Output i is written only after inputs 2i and 2i + 1 are read, so going forward never destroys an
// unread sample. The depth is taken from m before DC removal, since it needs the carrier level: I
// = 3, Q = 4 enters the range as 5.
void AmKernelX87(DemodulatorState& state, float* block, uint32_t n) {
    const double decay = state.DcDecay;
    const double gain = state.DcGain;
    float dc = state.DcState[0];
    EnvelopeRange range;
    for (uint32_t i = 0; i < n; ++i) {
        const double re = block[2 * i];
        const double im = block[2 * i + 1];
        const float m = static_cast<float>(std::sqrt(re * re + im * im));
        dc = static_cast<float>(dc * decay + m * gain);
        block[i] = m - dc;
        range.Add(m);
    }
    state.DcState[0] = dc;
    SmoothAmDepth(state, EnvelopeDepth(range.Min, range.Max));
}

// The extremes start from values[0], so n must be at least 1. The mean moves with every value, the
// spread once per block: extremes of -0.1 and 0.3 with an old spread of 0.2 give 0.4 x 0.2 + 0.2 x
// 0.8 = 0.24.
void FmMeterKernelX87(DemodulatorState& state, const float* values, uint32_t n) {
    const double decay = state.FmMeanDecay;
    const double gain = state.FmMeanGain;
    float mean = state.FmMean;
    float lo = values[0];
    float hi = values[0];
    for (uint32_t i = 0; i < n; ++i) {
        const float v = values[i];
        mean = static_cast<float>(mean * decay + v * gain);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    state.FmMean = mean;
    state.FmSpread = (hi - lo) * kSpreadGain + state.FmSpread * kSpreadDecay;
}

void FmDiscriminate(DemodulatorState& state, const float* block, float* out, uint32_t n) {
    double prevI = state.FmPrevious[0];
    double prevQ = state.FmPrevious[1];
    for (uint32_t i = 0; i < n; ++i) {
        const double re = block[2 * i];
        const double im = block[2 * i + 1];
        // The angle from the previous sample to this one: arg(x conj(p)).
        const double cross = prevI * im - prevQ * re;
        // Cross and dot share the same amplitude factor, so atan2 depends on the angle alone. From
        // (1, 0) to (0, 1) cross is 1 and dot 0, giving pi/2 and an output of 0.5.
        const double dot = prevI * re + prevQ * im;
        out[i] = static_cast<float>(std::atan2(cross, dot) * kInversePi);
        prevI = re;
        prevQ = im;
    }
    // Taken from block after the loop, so out must not overlay the last sample. With n = 0 the
    // index would wrap.
    state.FmPrevious[0] = block[2 * n - 2];
    state.FmPrevious[1] = block[2 * n - 1];
}

void MixToReal(DemodulatorState& state, float* block, uint32_t n) {
    // MixerPhase is left as it was, so mixing resumes from there once a table is set.
    if (state.MixerTable == nullptr) {
        std::fill_n(block, n, 0.0f);
        return;
    }
    const int32_t size = static_cast<int32_t>(state.MixerTableSize);
    const int32_t step = static_cast<int32_t>(state.MixerStep);
    int32_t phase = state.MixerPhase;
    for (uint32_t i = 0; i < n; ++i) {
        const float* entry = state.MixerTable + 2 * phase;
        // An entry holds (cos, -sin) of its angle, so this sum is the real part of the sample
        // times e^{+j angle}.
        block[i] = block[2 * i] * entry[0] + block[2 * i + 1] * entry[1];
        // Subtracting the size first turns the wrap into a sign test. With size 48000 and step
        // 1000, phase 47500 becomes 500 directly, while phase 100 becomes -46900 and is corrected
        // to 1100. A step equal to the size leaves the phase unchanged.
        phase += step - size;
        if (phase < 0) {
            phase += size;
        }
    }
    state.MixerPhase = phase;
}

void UpperSidebandKernel(float* block, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        block[i] = block[2 * i] + block[2 * i + 1];
    }
}

void LowerSidebandKernel(float* block, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        block[i] = block[2 * i] - block[2 * i + 1];
    }
}

// The swap takes out the oldest value and stores the new one in the same slot. Blocks longer than
// the ring work too: value 0 comes out again at position 512. The first 512 outputs of a fresh
// state are zeros.
void DelayThroughRing(DemodulatorState& state, float* values, uint32_t n) {
    uint32_t index = state.DelayIndex;
    for (uint32_t i = 0; i < n; ++i) {
        std::swap(values[i], state.DelayRing[index]);
        index = (index + 1) % kDelayRingSize;
    }
    state.DelayIndex = index;
}

void SidebandLower(DemodulatorState& state, float* a, const float* b, uint32_t n) {
    SidebandSingle(state, a, b, n, [](float x, float y) { return x - y; });
}

void SidebandUpper(DemodulatorState& state, float* a, const float* b, uint32_t n) {
    SidebandSingle(state, a, b, n, [](float x, float y) { return x + y; });
}

// b cancels in the mean, both directly and in the sum of the two DC states, apart from rounding: a
// = 0.6, b = 0.2 gives 0.8 and 0.4, whose mean is 0.6. DcState[0] is shared with the
// single-sideband kernels.
void SidebandBoth(DemodulatorState& state, float* a, const float* b, uint32_t n) {
    float dcLower = state.DcState[0];
    float dcUpper = state.DcState[1];
    for (uint32_t i = 0; i < n; ++i) {
        const float upper = RemoveDc(dcUpper, a[i] + b[i], state.DcDecay, state.DcGain);
        const float lower = RemoveDc(dcLower, a[i] - b[i], state.DcDecay, state.DcGain);
        a[i] = (upper + lower) * 0.5f;
    }
    state.DcState[0] = dcLower;
    state.DcState[1] = dcUpper;
}

void PllTrack(DemodulatorState& state, float* block, uint32_t n) {
    const double lockDecay = state.PllLockDecay;
    const double lockGain = state.PllLockGain;
    const double integral = state.PllIntegral;
    const double proportional = state.PllProportional;
    const double lowest = state.PllMinFrequency;
    const double highest = state.PllMaxFrequency;
    double phase = state.PllPhase;
    double frequency = state.PllFrequency;
    double lock = state.PllLock;
    for (uint32_t i = 0; i < n; ++i) {
        const double c = std::cos(phase);
        const double s = std::sin(phase);
        const double re = block[2 * i];
        const double im = block[2 * i + 1];
        // Multiplies the sample by e^{-j phase}; what angle remains is the loop's residual.
        const double turnedI = re * c + im * s;
        const double turnedQ = im * c - re * s;
        block[2 * i] = static_cast<float>(turnedI);
        block[2 * i + 1] = static_cast<float>(turnedQ);
        const double power = turnedI * turnedI + turnedQ * turnedQ;
        // A zero sample has no angle: the lock value holds, while PllNullError still drives the
        // frequency.
        double error = state.PllNullError;
        if (power != 0) {
            lock = lock * lockDecay + (turnedI * turnedI - turnedQ * turnedQ) / power * lockGain;
            // Dividing by the power leaves sin 2 phi / 2, independent of amplitude and equal for
            // phi and phi + pi, so the loop may settle in either polarity. A turned sample (3, 4)
            // gives an error of 12 / 25 = 0.48 and a lock term of -7 / 25 = -0.28.
            error = turnedI * turnedQ / power;
        }
        // The limits hold the integrated frequency only; the proportional term below can push a
        // single phase step past them.
        frequency = std::min(std::max(frequency + error * integral, lowest), highest);
        phase += frequency + error * proportional;
    }
    state.PllFrequency = static_cast<float>(frequency);
    state.PllLock = static_cast<float>(lock);
    // Folded into -pi..pi once per block, which keeps the stored float precise; a phase of 7.0 is
    // kept as about 0.717.
    state.PllPhase = static_cast<float>(std::remainder(phase, kTwoPi));
}

void SyncBothSidebands(DemodulatorState& state, float* block, uint32_t n) {
    SyncDepth(state, block, n); // before the outputs overwrite the in-phase components
    float dc = state.DcState[0];
    for (uint32_t i = 0; i < n; ++i) {
        // On a locked carrier its level is the constant part of the in-phase component, which the
        // DC removal takes out.
        block[i] = RemoveDc(dc, block[2 * i], state.DcDecay, state.DcGain);
    }
    state.DcState[0] = dc;
}

void SyncDepth(DemodulatorState& state, const float* block, uint32_t n) {
    EnvelopeRange range;
    for (uint32_t i = 0; i < n; ++i) {
        // The magnitude makes the depth independent of the polarity the loop settled in: -0.5 and
        // -1.5 give the same 0.5 as their positive counterparts.
        range.Add(std::fabs(block[2 * i]));
    }
    SmoothAmDepth(state, EnvelopeDepth(range.Min, range.Max));
}
