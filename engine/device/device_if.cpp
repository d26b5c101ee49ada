// The IF chain operations of the receiver object: noise blanker, signal level, notch filters,
// demodulator frequency and filter, and the follow-up after a retune. Settings change under the
// channel lock, against the processing thread; values are read under it too.
#include <algorithm>
#include <cmath>

#include "engine/device/channel_settings.h"
#include "engine/device/device.h"
#include "engine/device/filter_length.h"
#include "engine/device/operation_result.h"

namespace {

// Both notch arrays have kNotchCount = 2 entries, so 0 and 1 pass. The setters and getters below
// check this before the index reaches an array.
bool ValidNotch(uint32_t index) {
    return index < CIfChain::kNotchCount;
}

} // namespace

// ---- Noise blanker ----

BOOL WINAPI CDevice::SetDDC2NoiseBlanker(BOOL Enabled) {
    if (!RequireOpen()) {
        return FALSE;
    }
    StoreLocked(m_channel, m_channel.NoiseBlankerEnabled, AsBool(Enabled), ReplanOscillators());
    return Succeed();
}

BOOL WINAPI CDevice::GetDDC2NoiseBlanker(BOOL* Enabled) {
    // On a closed receiver the && stops here, so *Enabled keeps its old value.
    return RequireOpen() && ReportLocked(m_channel, Enabled, [&] {
               return static_cast<BOOL>(m_channel.NoiseBlankerEnabled);
           });
}

BOOL WINAPI CDevice::SetDDC2NoiseBlankerThreshold(double Threshold) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // NaN compares false with every bound, so a range check need not catch it; it is refused
    // before anything is stored.
    if (std::isnan(Threshold)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const double percent = CNoiseBlanker::ClampThreshold(Threshold);
    // The percentage and its ratio change together under one hold, for example 25 percent and
    // 0.25f. The getter returns the percentage, so the caller reads back the clamped value without
    // the rounding to float.
    StoreLocked(m_channel, m_channel.NoiseBlankerThreshold, percent, [&] {
        m_channel.NoiseBlankerThresholdRatio = static_cast<float>(percent / 100.0);
    });
    return Succeed();
}

BOOL WINAPI CDevice::GetDDC2NoiseBlankerThreshold(double* Threshold) {
    return RequireOpen() &&
           ReportLocked(m_channel, Threshold, [&] { return m_channel.NoiseBlankerThreshold; });
}

BOOL WINAPI CDevice::GetDDC2NoiseBlankerExcessValue(double* Value) {
    return RequireOpen() && ReportLocked(m_channel, Value, [&] {
               // The excess is kept as a fraction and reported in percent: 0.25 gives 25.0.
               return double{m_channel.NoiseBlankerExcess} * 100.0;
           });
}

// ---- Signal level ----

BOOL WINAPI CDevice::GetSignalLevel(float* Peak, float* RMS) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // One hold covers both reads, so peak and RMS come from the same block; RunIfChain writes the
    // two one after the other. Either pointer may be null, and that value is then skipped.
    ChannelLock hold(m_channel);
    if (Peak != nullptr) {
        *Peak = m_channel.SignalLevelPeak;
    }
    if (RMS != nullptr) {
        *RMS = m_channel.SignalLevelRMS;
    }
    return Succeed();
}

// ---- Notch filters ----

BOOL WINAPI CDevice::SetNotchFilter(uint32_t Index, BOOL Enabled) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (!ValidNotch(Index)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Switching a notch needs a new plan because an enabled notch leaves the spectrum shifted for
    // the stages behind it. With the demodulator at 1000 Hz and no filter offset, the back shift
    // is 0; enabling notch 0 at 3000 Hz makes its own shift -2000 Hz and the back shift +2000 Hz.
    StoreLocked(m_channel, m_channel.NotchEnabled[Index], AsBool(Enabled), ReplanOscillators());
    return Succeed();
}

BOOL WINAPI CDevice::GetNotchFilter(uint32_t Index, BOOL* Enabled) {
    // The order matters: the lambda indexes the array, so it must not be reached with an index
    // that failed the check.
    return RequireOpen() && (ValidNotch(Index) || Fail(ERROR_INVALID_PARAMETER)) &&
           ReportLocked(m_channel, Enabled,
                        [&] { return static_cast<BOOL>(m_channel.NotchEnabled[Index]); });
}

BOOL WINAPI CDevice::SetNotchFilterFrequency(uint32_t Index, int32_t Frequency) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (!ValidNotch(Index)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    StoreLocked(m_channel, m_channel.NotchFrequency[Index], Frequency, [&] {
        // The plan ignores a disabled notch, so its frequency is just stored; SetNotchFilter
        // replans when the notch is switched on.
        if (m_channel.NotchEnabled[Index] != 0) {
            m_channel.UpdateOscillators();
        }
    });
    return Succeed();
}

BOOL WINAPI CDevice::GetNotchFilterFrequency(uint32_t Index, int32_t* Frequency) {
    return RequireOpen() && (ValidNotch(Index) || Fail(ERROR_INVALID_PARAMETER)) &&
           ReportLocked(m_channel, Frequency, [&] { return m_channel.NotchFrequency[Index]; });
}

BOOL WINAPI CDevice::SetNotchFilterBandwidth(uint32_t Index, uint32_t Bandwidth) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (!ValidNotch(Index)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const uint32_t hz = CIfChain::ClampNotchBandwidth(Bandwidth);
    // The notch is a high-pass filter working on a spectrum shifted to put the notch at 0 Hz, so
    // the cut-off is half the width: 1000 Hz gives 500 Hz. The oscillator plan does not use this
    // width and stays as it is.
    StoreLocked(m_channel, m_channel.NotchBandwidth[Index], hz,
                [&] { m_channel.NotchFilter[Index].SetLowCutoff(hz * 0.5); });
    return Succeed();
}

BOOL WINAPI CDevice::GetNotchFilterBandwidth(uint32_t Index, uint32_t* Bandwidth) {
    return RequireOpen() && (ValidNotch(Index) || Fail(ERROR_INVALID_PARAMETER)) &&
           ReportLocked(m_channel, Bandwidth, [&] { return m_channel.NotchBandwidth[Index]; });
}

// A filter that cannot take the new length keeps its old one; that is not reported.
BOOL WINAPI CDevice::SetNotchFilterLength(uint32_t Index, uint32_t Length) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (!ValidNotch(Index)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The processing thread runs this filter under the same lock, so the taps must not change
    // outside it. A length of 100 becomes 128.
    ChannelLock hold(m_channel);
    m_channel.NotchFilter[Index].SetTaps(ClampFilterLength(Length));
    return Succeed();
}

// The length of the odd-length design: 255 after a length of 256.
BOOL WINAPI CDevice::GetNotchFilterLength(uint32_t Index, uint32_t* Length) {
    return RequireOpen() && (ValidNotch(Index) || Fail(ERROR_INVALID_PARAMETER)) &&
           ReportLocked(m_channel, Length, [&] { return m_channel.NotchFilter[Index].GetTaps(); });
}

// ---- Demodulator frequency and filter ----

BOOL WINAPI CDevice::SetDemodulatorFrequency(int32_t Frequency) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // The frequency has no range check: UpdateOscillators folds the shifts into one rate around 0
    // Hz. At a rate of 48000, a frequency of 30000 gives a shift of -30000, which becomes 18000.
    // The follow-up takes the channel lock itself, so it comes after the store.
    if (StoreLocked(m_channel, m_channel.DemodulatorFrequency, Frequency, ReplanOscillators())) {
        RetuneFollowUp(&m_channel);
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetDemodulatorFrequency(int32_t* Frequency) {
    return RequireOpen() &&
           ReportLocked(m_channel, Frequency, [&] { return m_channel.DemodulatorFrequency; });
}

BOOL WINAPI CDevice::SetDemodulatorFilterBandwidth(uint32_t Bandwidth) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // The inner max keeps the upper bound at 1 or more, since std::clamp requires bounds in order.
    // A request of 0 becomes 1.
    const uint32_t hz = std::clamp(Bandwidth, 1u, std::max(m_ddc2Info.Bandwidth, 1u));
    StoreLocked(m_channel, m_channel.DemodulatorFilterBandwidth, hz, [&] {
        // The low-pass filter is centred on 0 Hz, so it gets half the bandwidth: 6000 Hz gives
        // 3000 Hz.
        m_channel.DemodulatorFilter.SetHighCutoff(hz * 0.5);
        const uint32_t mode = m_channel.Demodulator.GetMode();
        // The sideband modes put the filter's edge at the demodulator frequency.
        if (mode == CChannel::LowerSideband || mode == CChannel::UpperSideband) {
            // For 6000 Hz and no shift, the filter centre lies 3000 Hz above or below the
            // demodulator frequency, so a new width moves it. In the other modes the centre is the
            // shift alone and the plan stays valid.
            m_channel.UpdateOscillators();
        }
    });
    return Succeed();
}

BOOL WINAPI CDevice::GetDemodulatorFilterBandwidth(uint32_t* Bandwidth) {
    return RequireOpen() &&
           ReportLocked(m_channel, Bandwidth, [&] { return m_channel.DemodulatorFilterBandwidth; });
}

BOOL WINAPI CDevice::SetDemodulatorFilterShift(int32_t Shift) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // The signal level is measured behind the demodulator filter, so moving that filter changes
    // which part of the spectrum is measured. The demodulator frequency stays put, so ResetTuning
    // is not called.
    if (StoreLocked(m_channel, m_channel.DemodulatorFilterShift, Shift, ReplanOscillators())) {
        RefreshLevelScale(&m_channel);
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetDemodulatorFilterShift(int32_t* Shift) {
    return RequireOpen() &&
           ReportLocked(m_channel, Shift, [&] { return m_channel.DemodulatorFilterShift; });
}

BOOL WINAPI CDevice::SetDemodulatorFilterLength(uint32_t Length) {
    if (!RequireOpen()) {
        return FALSE;
    }
    ChannelLock hold(m_channel);
    // The length is kept in the filter and not as a separate setting, which is why the getter asks
    // GetTaps. A request of 40000 is cut to 32768.
    m_channel.DemodulatorFilter.SetTaps(ClampFilterLength(Length));
    return Succeed();
}

BOOL WINAPI CDevice::GetDemodulatorFilterLength(uint32_t* Length) {
    return RequireOpen() &&
           ReportLocked(m_channel, Length, [&] { return m_channel.DemodulatorFilter.GetTaps(); });
}

// ---- Retune follow-up ----

void CDevice::RetuneFollowUp(CChannel* channel) {
    {
        // The inner block releases the lock before RefreshLevelScale, which
        // SetDemodulatorFilterShift also calls without a hold of its own. DDC2Running is read
        // under the lock, and the demodulator of a stopped channel is left alone.
        ChannelLock hold(*channel);
        if (channel->DDC2Running) {
            channel->Demodulator.ResetTuning();
        }
    }
    RefreshLevelScale(channel);
}
