// The AGC and gain operations of the receiver object. Gains and AGC times that are not finite
// numbers are refused: they would turn the chain's output into NaN.
#include <algorithm>
#include <cmath>

#include "engine/device/channel_settings.h"
#include "engine/device/device.h"
#include "engine/device/operation_result.h"

namespace {

// Floor for the attack and decay times. SetAGCParams raises a zero or negative time to this value
// before it is stored.
constexpr double kMinAgcTime = 0.001;

} // namespace

BOOL WINAPI CDevice::SetAGC(BOOL Enabled) {
    if (!RequireOpen()) {
        return FALSE;
    }
    const uint32_t on = AsBool(Enabled);
    ChannelLock hold(m_channel);
    // Only a change of state acts. Enabling an AGC that is already on must not throw away the
    // level and gain it has reached.
    if (on != m_channel.AgcEnabled) {
        if (on) {
            // The detector restarts at the next block's first sample, the gain from the
            // manual gain while DDC2 runs.
            m_channel.AgcLevel = 0.0f;
            // AgcGain is a linear factor. Taking over the manual factor avoids a jump in level
            // while blocks are flowing; without DDC2 it begins at 1.0, which is 0 dB.
            m_channel.AgcGain = m_channel.DDC2Running ? m_channel.ManualGainFactor : 1.0f;
        }
        m_channel.AgcEnabled = on;
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetAGC(BOOL* Enabled) {
    return RequireOpen() && ReportLocked(m_channel, Enabled,
                                         [&] { return static_cast<BOOL>(m_channel.AgcEnabled); });
}

BOOL WINAPI CDevice::SetAGCParams(double AttackTime, double DecayTime, double ReferenceLevel) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // All three values are checked before the first one is stored, so a refused call leaves the
    // earlier settings whole.
    if (!std::isfinite(AttackTime) || !std::isfinite(DecayTime) || !std::isfinite(ReferenceLevel)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Short times are raised, not refused: an AttackTime of 0 is stored as 0.001, and GetAGCParams
    // then reports 0.001.
    const double attack = std::max(AttackTime, kMinAgcTime);
    const double decay = std::max(DecayTime, kMinAgcTime);
    ChannelLock hold(m_channel);
    // The raised times are compared, so passing 0 twice counts as no change and the coefficients
    // are not worked out again.
    if (attack != m_channel.AgcAttack || decay != m_channel.AgcDecay ||
        ReferenceLevel != m_channel.AgcReference) {
        m_channel.AgcAttack = attack;
        m_channel.AgcDecay = decay;
        m_channel.AgcReference = ReferenceLevel;
        // This must follow the three stores and stay under the lock, because the processing thread
        // holds the same lock while it runs a block and would otherwise meet new parameters with
        // old coefficients.
        m_channel.UpdateAgcCoefficients(m_ddc2Info.SampleRate);
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetAGCParams(double* AttackTime, double* DecayTime, double* ReferenceLevel) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // One lock covers all three reads, so the caller gets values that belong to the same
    // SetAGCParams call. Each pointer may be null, and then that value is skipped.
    ChannelLock hold(m_channel);
    if (AttackTime != nullptr) {
        *AttackTime = m_channel.AgcAttack;
    }
    if (DecayTime != nullptr) {
        *DecayTime = m_channel.AgcDecay;
    }
    if (ReferenceLevel != nullptr) {
        *ReferenceLevel = m_channel.AgcReference;
    }
    return Succeed();
}

BOOL WINAPI CDevice::SetMaxAGCGain(double MaxGain) {
    return RequireOpen() && StoreFiniteLocked(m_channel, m_channel.MaxAgcGain, MaxGain,
                                              [&] { m_channel.UpdateMaxAgcGain(); });
}

BOOL WINAPI CDevice::GetMaxAGCGain(double* MaxGain) {
    return RequireOpen() && ReportLocked(m_channel, MaxGain, [&] { return m_channel.MaxAgcGain; });
}

BOOL WINAPI CDevice::SetGain(double Gain) {
    return RequireOpen() && StoreFiniteLocked(m_channel, m_channel.ManualGain, Gain,
                                              [&] { m_channel.UpdateGainFactor(); });
}

BOOL WINAPI CDevice::GetGain(double* Gain) {
    return RequireOpen() && ReportLocked(m_channel, Gain, [&] { return m_channel.ManualGain; });
}

// The gain in force now: the AGC's while it runs, else the manual gain.
BOOL WINAPI CDevice::GetCurrentGain(double* CurrentGain) {
    return RequireOpen() && ReportLocked(m_channel, CurrentGain, [&] {
               // The AGC's linear factor is turned into decibels to match the manual gain: a
               // factor of 10 reads as 20, a factor of 1 as 0.
               return m_channel.AgcEnabled ? 20.0 * std::log10(double{m_channel.AgcGain})
                                           : m_channel.ManualGain;
           });
}
