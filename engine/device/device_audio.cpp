// The audio stage operations of the receiver object. The stage runs on the processing thread
// inside the channel lock, and its callbacks may call these operations on that thread (the lock
// is re-entrant): there, a stop releases the buffers only when the running block ends, and a
// start that would replace them is refused with 170.
#include <algorithm>
#include <cmath>

#include "engine/device/channel_settings.h"
#include "engine/device/device.h"
#include "engine/device/filter_length.h"
#include "engine/device/operation_result.h"

namespace {

constexpr uint32_t kMaxAudioLowCutoff = 23999;
// The low cutoff's limit lies one below this one, and SetAudioFilterParams keeps the high cutoff
// at 1 or more.
constexpr uint32_t kMaxAudioHighCutoff = 24000;
constexpr double kMinDeEmphasis = -9.9;

} // namespace

BOOL WINAPI CDevice::StartAudio(uint32_t SamplesPerBuffer) {
    if (!RequireOpen()) {
        return FALSE;
    }
    uint32_t blockSize = 0;
    // The size the stage works with is derived from the request, and a request without a valid
    // block size is refused before the running stage is touched.
    if (!CAudioStage::AudioBlockSizeFor(SamplesPerBuffer, &blockSize)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    ChannelLock hold(m_channel);
    // The derived size is compared, not the request, so a repeated start keeps the running
    // buffers. As this comes before the callback check, such a start also succeeds from within a
    // callback.
    if (m_channel.AudioRunning && blockSize == m_channel.AudioBlockSize) {
        return Succeed();
    }
    // From a callback of the running audio block: its buffers are still in use.
    if (m_channel.InAudioBlock()) {
        return Fail(ERROR_BUSY);
    }
    // The old stage goes before the remaining conditions are checked. A start that fails after
    // this point therefore leaves audio stopped, not running at the earlier size.
    m_channel.StopAudioStage();
    // The audio stage is fed by the DDC2 chain, so it can't start before DDC2 does.
    if (!m_channel.DDC2Running) {
        return Fail(ERROR_NOT_READY);
    }
    if (!m_channel.StartAudioStage(blockSize)) {
        return Fail(ERROR_OUTOFMEMORY);
    }
    return Succeed();
}

BOOL WINAPI CDevice::StopAudio() {
    if (!RequireOpen()) {
        return FALSE;
    }
    ChannelLock hold(m_channel);
    // There is no check for a running stage: stopping twice succeeds. StopDDC2 also comes through
    // here before it joins its threads.
    m_channel.StopAudioStage();
    return Succeed();
}

BOOL WINAPI CDevice::SetAudioFilter(BOOL Enabled) {
    if (!RequireOpen()) {
        return FALSE;
    }
    ChannelLock hold(m_channel);
    m_channel.AudioFilterEnabled = AsBool(Enabled);
    return Succeed();
}

BOOL WINAPI CDevice::GetAudioFilter(BOOL* Enabled) {
    return RequireOpen() && ReportLocked(m_channel, Enabled, [&] {
               return static_cast<BOOL>(m_channel.AudioFilterEnabled);
           });
}

// Values out of range are moved to the nearest limit, not refused, so an open receiver accepts
// whatever is passed. A LowCutoff of 30000 becomes 23999, a HighCutoff of 0 becomes 1, a slope of
// -12 becomes -9.9 and a positive slope becomes 0.
BOOL WINAPI CDevice::SetAudioFilterParams(uint32_t LowCutoff, uint32_t HighCutoff,
                                          double DeEmphasis) {
    if (!RequireOpen()) {
        return FALSE;
    }
    const uint32_t low = std::min(LowCutoff, kMaxAudioLowCutoff);
    const uint32_t high = std::clamp(HighCutoff, 1u, kMaxAudioHighCutoff);
    // A slope that is not a number counts as none.
    const double slope = DeEmphasis < 0.0 ? std::max(DeEmphasis, kMinDeEmphasis) : 0.0;
    ChannelLock hold(m_channel);
    // Band and slope change in one step under the lock, so no audio block is filtered with half of
    // the new settings.
    m_channel.AudioFilter.SetBand(low, high, slope);
    return Succeed();
}

BOOL WINAPI CDevice::GetAudioFilterParams(uint32_t* LowCutoff, uint32_t* HighCutoff,
                                          double* DeEmphasis) {
    if (!RequireOpen()) {
        return FALSE;
    }
    ChannelLock hold(m_channel);
    // The filter itself holds these values, so what is reported is the limited set and not the
    // caller's original arguments. Null pointers are skipped.
    const TFIR_F32& filter = m_channel.AudioFilter;
    if (LowCutoff != nullptr) {
        *LowCutoff = static_cast<uint32_t>(filter.GetLowCutoff());
    }
    if (HighCutoff != nullptr) {
        *HighCutoff = static_cast<uint32_t>(filter.GetHighCutoff());
    }
    if (DeEmphasis != nullptr) {
        *DeEmphasis = filter.GetSlope();
    }
    return Succeed();
}

BOOL WINAPI CDevice::SetAudioFilterLength(uint32_t Length) {
    if (!RequireOpen()) {
        return FALSE;
    }
    const uint32_t taps = ClampFilterLength(Length);
    ChannelLock hold(m_channel);
    // The limited length is compared, so a request that ends at the present length leaves the
    // filter alone.
    if (taps != m_channel.AudioFilter.GetTaps()) {
        if (!m_channel.AudioFilter.SetTaps(taps)) {
            // After a failed resize the stage must not go on running with this filter, so audio
            // stops before the error is reported. AudioFilterLength keeps its earlier value.
            m_channel.StopAudioStage();
            return Fail(ERROR_OUTOFMEMORY);
        }
        // Read back from the filter, so the stored length is the one in use.
        m_channel.AudioFilterLength = m_channel.AudioFilter.GetTaps();
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetAudioFilterLength(uint32_t* Length) {
    return RequireOpen() &&
           ReportLocked(m_channel, Length, [&] { return m_channel.AudioFilterLength; });
}

BOOL WINAPI CDevice::SetAudioGain(double Gain) {
    // The decibel value is kept for GetAudioGain, and the linear factor is derived from it here,
    // so the two must change together.
    return RequireOpen() && StoreFiniteLocked(m_channel, m_channel.AudioGain, Gain, [&] {
               m_channel.AudioGainFactor = DecibelsToFactor(Gain);
           });
}

BOOL WINAPI CDevice::GetAudioGain(double* Gain) {
    return RequireOpen() && ReportLocked(m_channel, Gain, [&] { return m_channel.AudioGain; });
}

BOOL WINAPI CDevice::SetVolume(uint8_t Volume) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // A volume above the maximum counts as the maximum and is not an error.
    const uint8_t volume = std::min<uint8_t>(Volume, kMaxVolume);
    StoreLocked(m_channel, m_channel.Volume, volume, [&] { m_channel.UpdateVolume(); });
    return Succeed();
}

BOOL WINAPI CDevice::GetVolume(uint8_t* Volume) {
    return RequireOpen() && ReportLocked(m_channel, Volume, [&] { return m_channel.Volume; });
}

BOOL WINAPI CDevice::SetMute(BOOL Mute) {
    if (!RequireOpen()) {
        return FALSE;
    }
    ChannelLock hold(m_channel);
    // Muting has its own flag and leaves Volume alone, so the earlier volume still holds when the
    // mute ends.
    m_channel.AudioMute = AsBool(Mute);
    return Succeed();
}

BOOL WINAPI CDevice::GetMute(BOOL* Mute) {
    return RequireOpen() &&
           ReportLocked(m_channel, Mute, [&] { return static_cast<BOOL>(m_channel.AudioMute); });
}
