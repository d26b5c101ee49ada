/*
 * Chooses the level-meter and gain kernels for the running processor and supplies the portable
 * scalar versions. SelectDeviceKernels turns the CPU features into a variant, and the variant into
 * a set of function pointers stored in DeviceKernels, through which the chain then calls. The
 * meters differ only in how they gather the sum and peak of the sample powers, and share
 * FinishSignalLevel for the final levels.
 */
#include "engine/device/chain_kernels.h"

#include <algorithm>
#include <cmath>

// Constant-initialised: process attach selects the variant ahead of every dynamic initialiser,
// which would otherwise put the portable one back.
constinit ChainKernels DeviceKernels = {LevelMeterX87, ScaleClipX87, ScaleClipX87};

ChainKernels ChainKernelsOf(ChainKernelVariant variant) {
    switch (variant) {
    case ChainKernelVariant::Sse3:
        return {LevelMeterSse3, ScaleClipSse, ScaleClipSse};
    case ChainKernelVariant::Sse:
        return {LevelMeterSse, ScaleClipSse, ScaleClipSse};
    case ChainKernelVariant::X87:
        break;
    }
    return {LevelMeterX87, ScaleClipX87, ScaleClipX87};
}

ChainKernelVariant ChooseChainKernelVariant(CpuFeatures features) {
    // Tested before SSE because a processor with SSE3 normally reports both, and the SSE test
    // would win.
    if ((features & CPU_SSE3) != 0) {
        return ChainKernelVariant::Sse3;
    }
    if ((features & CPU_SSE) != 0) {
        return ChainKernelVariant::Sse;
    }
    return ChainKernelVariant::X87;
}

CpuFeatures SelectDeviceKernels() {
    const CpuFeatures features = GetCpuFeatures();
    DeviceKernels = ChainKernelsOf(ChooseChainKernelVariant(features));
    return features & CPU_SSE;
}

namespace {

// The test is written so that NaN, which compares false, also yields the floor, as does a value
// that underflows to 0 in float.
float FlooredLevel(double value) {
    const float level = static_cast<float>(value);
    return level > 0.0f ? level : kSignalLevelFloor;
}

} // namespace

SignalLevel FinishSignalLevel(double sum, double peak, uint32_t n, float scale) {
    if (n == 0) {
        return {kSignalLevelFloor, kSignalLevelFloor};
    }
    return {FlooredLevel(std::sqrt(peak) * scale),
            FlooredLevel(std::sqrt(sum / (2.0 * n)) * scale)};
}

SignalLevel LevelMeterX87(const float* block, uint32_t n, float scale) {
    double sum = 0.0;
    double peak = 0.0;
    for (uint32_t k = n; k-- > 0;) {
        const double i = block[2 * k];
        const double q = block[2 * k + 1];
        const double power = i * i + q * q;
        sum += power;
        peak = std::max(peak, power);
    }
    return FinishSignalLevel(sum, peak, n, scale);
}

void ScaleClipX87(float* values, size_t count, float factor) {
    const double f = factor;
    for (size_t k = 0; k < count; ++k) {
        values[k] = static_cast<float>(std::clamp(values[k] * f, -1.0, 1.0));
    }
}
