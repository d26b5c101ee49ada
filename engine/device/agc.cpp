/*
 * Turns the gain settings of a channel into linear factors and per-sample coefficients, and
 * applies them in place to blocks of interleaved I/Q samples. The Update methods must run after
 * their settings change, since the sample loops read only the derived fields. ApplyGainStage picks
 * the automatic or the manual path; the automatic one carries its level and gain from block to
 * block.
 */
#include "engine/device/agc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/device/chain_kernels.h"

namespace {

// Floor for attack and decay in seconds; a time of 0 would otherwise divide by zero in the
// exponents.
constexpr double kMinAgcTime = 0.001;
constexpr double kPi = 3.141592653589793;
constexpr float kMinAgcLevel = 1e-20f;

} // namespace

// Saturated at the largest float: an infinite factor would turn silence (0 x inf) into NaN.
float DecibelsToFactor(double dB) {
    return static_cast<float>(std::min(std::pow(10.0, dB * 0.05), double{FLT_MAX}));
}

// This also zeroes the derived fields. Until UpdateMaxAgcGain has run, MaxAgcGainFactor is 0 and
// ApplyAgc would output silence.
void CChannelAgc::ResetAgcDefaults() {
    *this = CChannelAgc{};
}

void CChannelAgc::UpdateMaxAgcGain() {
    MaxAgcGainFactor = DecibelsToFactor(MaxAgcGain);
}

void CChannelAgc::UpdateGainFactor() {
    ManualGainFactor = DecibelsToFactor(ManualGain);
}

void CChannelAgc::UpdateAgcCoefficients(uint32_t fs) {
    const double rate = static_cast<double>(fs);
    const double attack = std::max(AgcAttack, kMinAgcTime);
    const double decay = std::max(AgcDecay, kMinAgcTime);
    AgcReferenceLevel = DecibelsToFactor(AgcReference);
    // The gain closes 90 % of its distance in attack / 2 when falling, 2.5 x decay when rising.
    AgcAttackCoefficient = static_cast<float>(1.0 - std::pow(0.1, 1.0 / (rate * attack * 0.5)));
    AgcDecayCoefficient = static_cast<float>(1.0 - std::pow(0.1, 1.0 / (rate * decay * 2.5)));
    // The faster of the two times sets the detector's pole: at 48,000 Hz and 0.025 s beta is
    // exp(-2 pi / 1200), about 0.9948.
    const double beta = std::exp(2.0 * (-1.0 / std::min(attack, decay)) * kPi / rate);
    AgcLevelDecay = static_cast<float>(beta);
    AgcLevelGain = static_cast<float>(1.0 - beta);
}

void CChannelAgc::ApplyAgc(float* block, uint32_t n) {
    if (n == 0) {
        return;
    }
    double gain = AgcGain;
    double level = AgcLevel;
    const double reference = AgcReferenceLevel;
    const double maxGain = MaxAgcGainFactor;
    const double attack = AgcAttackCoefficient;
    const double decay = AgcDecayCoefficient;
    const double beta = AgcLevelDecay;
    const double oneMinusBeta = 1.0 - beta;
    // Zero marks a detector that has not run, as the loop never leaves it below kMinAgcLevel.
    // Seeding it with the first magnitude avoids a climb from nothing, during which the gain would
    // shoot up.
    if (level == 0.0) {
        level = std::sqrt(double{block[0]} * block[0] + double{block[1]} * block[1]);
    }
    for (uint32_t k = 0; k < n; ++k) {
        float* x = block + 2 * k;
        const double i = x[0];
        const double q = x[1];
        const double m = std::sqrt(i * i + q * q);
        level = std::max(m * oneMinusBeta + level * beta, double{kMinAgcLevel});
        // A level above the target makes the error negative and selects the attack coefficient.
        // The floor on level keeps the division finite in silence.
        const double error = reference / level - gain;
        gain += error * (error < 0.0 ? attack : decay);
        gain = std::min(gain, maxGain);
        // With m = 2 and gain = 0.8 the product is 1.6 and the gain drops to 0.5. The lowered gain
        // also carries over to the next sample.
        if (m * gain >= 1.0) {
            gain = gain / (m * gain); // the output magnitude becomes 1
        }
        x[0] = static_cast<float>(i * gain);
        x[1] = static_cast<float>(q * gain);
    }
    AgcLevel = static_cast<float>(level);
    AgcGain = static_cast<float>(gain);
}

void CChannelAgc::ApplyFixedGain(float* block, uint32_t n) const {
    DeviceKernels.FixedIfGain(block, 2 * size_t{n}, ManualGainFactor);
}

void CChannelAgc::ApplyGainStage(float* block, uint32_t n) {
    if (AgcEnabled != 0) {
        ApplyAgc(block, n);
    } else if (ManualGain != 0.0) {
        ApplyFixedGain(block, n);
    }
}
