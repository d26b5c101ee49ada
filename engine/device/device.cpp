/*
 * Controls one receiver: its transport, power, DDC1 type and tuning. Open creates the transport
 * that nearly all other calls need, and Close powers down before deleting it, so streams end while
 * the transport still exists. Whatever has to wait for running callbacks is refused from within
 * the receiver's own callback. DDC1 frequencies from 50 MHz up are stored folded below it, and the
 * zone in the control word tells how to mirror them back. A combined frequency is split over DDC1,
 * DDC2 and the demodulator, each taking what the one before left over.
 */
#include "engine/device/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/device/callback_scope.h"
#include "engine/device/channel_settings.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/exact_sample_rate.h"
#include "engine/device/operation_result.h"
#include "engine/enum/enumerator.h"
#include "engine/transport/create_driver.h"
#include "engine/transport/driver.h"

namespace {

constexpr uint32_t kDefaultDDC1Frequency = 20000000;
constexpr uint32_t kZoneBoundary = 50000000;
constexpr uint32_t kADCClock = 100000000;
constexpr uint32_t kHighestDDC2Type = 5;
constexpr uint32_t kSpinCount = 3000;

// Never undefined for an empty range (low above high gives low).
template <typename T>
T Clamp(T value, T low, T high) {
    return std::max(low, std::min(value, high));
}

} // namespace

CDevice::CDevice() : m_channel(this) {
    InitializeCriticalSectionAndSpinCount(&m_activeChannelsLock, kSpinCount);
    InitializeCriticalSectionAndSpinCount(&m_playbackLock, kSpinCount);
}

// Both locks are deleted only after Close, which may still have to stop audio and DDC1.
CDevice::~CDevice() {
    Close();
    DeleteCriticalSection(&m_playbackLock);
    DeleteCriticalSection(&m_activeChannelsLock);
}

bool CDevice::RequireOpen() const {
    if (m_driver != nullptr) {
        return true;
    }
    Fail(ERROR_INVALID_HANDLE);
    return false;
}

bool CDevice::RefuseFromOwnCallback() const {
    if (!CallbackScope::IsRunningCallbackOf(this)) {
        return false;
    }
    Fail(ERROR_BUSY);
    return true;
}

// ---- Reference counting ----

LONG WINAPI CDevice::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

LONG WINAPI CDevice::Release() {
    const LONG count = m_refCount.fetch_sub(1) - 1;
    if (count != 0) {
        return count;
    }
    // Closing from the receiver's own callback would join the callback's own thread: the
    // reference stays and the caller is told why.
    if (RefuseFromOwnCallback()) {
        // Takes the count from 0 back to 1, so a later Release outside the callback can still
        // close and delete the object.
        return m_refCount.fetch_add(1) + 1;
    }
    // Closed while the whole object still exists, so that every stream has stopped before
    // any part of it is destroyed.
    Close();
    delete this;
    return 0;
}

// ---- Open and close ----

BOOL WINAPI CDevice::Open(const DeviceInfo* Info) {
    // An open receiver is closed first. From its own callback that is refused, and Open fails with
    // the old transport still in place.
    if (!Close()) {
        return FALSE;
    }
    // The marker value is compared before Info is read as a record. A NULL Info becomes a NULL
    // path, which selects the simulated receiver.
    CDriver* driver = Info == K317_FIRST_AVAILABLE_DEVICE
                          ? CreateFirstListedTransport()
                          : CreateTransport(Info == nullptr ? nullptr : Info->DevicePath);
    if (driver == nullptr) {
        return FALSE;
    }
    // The order matters from here: ResetDefaults reads the transport's info, and the level scale
    // needs both the default frequency and the loaded calibration.
    m_driver = driver;
    ResetDefaults();
    m_driver->LoadCalibration();
    RefreshLevelScale(&m_channel);
    return Succeed();
}

CDriver* CDevice::CreateTransport(const char* devicePath) {
    return CreateDriver(this, devicePath);
}

CDriver* CDevice::CreateFirstListedTransport() {
    CEnumerator receivers;
    DeviceInfo record;
    for (uint32_t i = 0; i < receivers.GetCount(); ++i) {
        receivers.GetDeviceInfo(i, &record, sizeof(record));
        if (CDriver* driver = CreateTransport(record.DevicePath)) {
            return driver;
        }
    }
    // Replaces the error of the last failed attempt, so an empty list and a list without a usable
    // receiver report alike.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

void CDevice::ResetDefaults() {
    m_power = FALSE;
    m_ddc1Running = false;
    m_ddc1Playback = false;
    m_ddc1TypeCount = m_driver->Info().DDC1TypeCount;
    m_ddc1Type = 0;
    m_ddc1Info = DDCTypeTable[0];
    m_ddc1Frequency = kDefaultDDC1Frequency;
    m_ddc1Phase = 0.0;
    m_hardwareChannel = 1;
    m_exactDDC1Rate = ExactSampleRate(m_ddc1Info.SampleRate);
    // Type 0 lies below the first wideband type, hence hardware channel 1, the same as
    // m_hardwareChannel above.
    m_driver->SetDDCFrequency(1, kDefaultDDC1Frequency);
    m_ddc2Type = 0;
    m_ddc2Info = DDCTypeTable[0];
    m_channel.ResetDefaults(static_cast<int32_t>(m_ddc1Info.SampleRate));
}

BOOL WINAPI CDevice::Close() {
    if (m_driver == nullptr) {
        return Succeed();
    }
    // Tested here because the result of SetPower below is not looked at: without this return the
    // transport would be deleted under the callback that is running on it.
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    SetPower(FALSE);
    delete m_driver;
    m_driver = nullptr;
    return Succeed();
}

BOOL WINAPI CDevice::IsOpen() {
    // FALSE is a valid answer here, not a failure, so the last error is cleared.
    SetLastError(ERROR_SUCCESS);
    return m_driver != nullptr;
}

BOOL WINAPI CDevice::IsDeviceConnected() {
    if (!RequireOpen()) {
        return FALSE;
    }
    return m_driver->IsConnected();
}

// ---- Callback ----

BOOL WINAPI CDevice::SetCallback(IK317DeviceCallback* Callback) {
    // The exclusive hold waits for running callbacks, so a callback cannot replace itself.
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    m_callbackLock.AcquireExclusive();
    // Atomic because GetCallback reads the pointer without taking the lock.
    m_callback.store(Callback, std::memory_order_relaxed);
    m_callbackLock.ReleaseExclusive();
    return Succeed();
}

IK317DeviceCallback* WINAPI CDevice::GetCallback() {
    SetLastError(ERROR_SUCCESS);
    return m_callback.load(std::memory_order_relaxed);
}

// ---- Identity, power, inversion ----

BOOL WINAPI CDevice::GetDeviceInfo(void* Buffer, uint32_t Size) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Buffer == nullptr || Size < sizeof(DeviceInfo)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::memcpy(Buffer, &m_driver->Info(), sizeof(DeviceInfo));
    return Succeed();
}

BOOL WINAPI CDevice::SetPower(BOOL Power) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // Reduced to 0 or 1 so that it compares with m_power: a caller's 2 would otherwise look like a
    // change on a receiver that is already on.
    const BOOL on = Power != FALSE;
    if (on == m_power) {
        return Succeed();
    }
    if (!on) {
        if (RefuseFromOwnCallback()) {
            return FALSE;
        }
        // The streams end while the transport is still powered. If the power change then fails,
        // they stay stopped and m_power stays on, so the call can be repeated.
        StopAudio();
        StopDDC1();
    }
    if (!m_driver->ChangePower(on)) {
        return FALSE;
    }
    m_power = on;
    ResetControlWord();
    if (on) {
        ChannelLock hold(m_channel);
        m_channel.Demodulator.Reinit(true);
    }
    return Succeed();
}

// The transport's own powered flag.
BOOL WINAPI CDevice::GetPower(BOOL* Power) {
    return RequireOpen() && Report(Power, m_driver->IsPowered());
}

BOOL WINAPI CDevice::SetInverted(BOOL Inverted) {
    if (!RequireOpen()) {
        return FALSE;
    }
    const BOOL inverted = Inverted != FALSE;
    if (inverted != m_driver->IsUserInverted()) {
        m_driver->SetInverted(inverted);
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetInverted(BOOL* Inverted) {
    return RequireOpen() && Report(Inverted, m_driver->IsUserInverted());
}

// ---- DDC types ----

BOOL WINAPI CDevice::GetDDCInfo(uint32_t Type, DDCInfo* Info) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Info == nullptr || Type >= m_ddc1TypeCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *Info = DDCTypeTable[Type];
    return Succeed();
}

BOOL WINAPI CDevice::GetDDC1Count(uint32_t* Count) {
    return RequireOpen() && Report(Count, m_ddc1TypeCount);
}

BOOL WINAPI CDevice::SetDDC1(uint32_t Type) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Type >= m_ddc1TypeCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (m_ddc1Running) {
        return Fail(ERROR_BUSY);
    }
    if (Type != m_ddc1Type) {
        m_ddc1Type = Type;
        m_ddc1Info = DDCTypeTable[Type];
        m_exactDDC1Rate = ExactSampleRate(m_ddc1Info.SampleRate);
        // DDC2 follows the DDC1 type up to 5 and stays there: type 3 gives 3, type 20 gives 5.
        // Going from type 7 to 20 therefore leaves the channel's DDC2 settings untouched.
        const uint32_t ddc2Type = std::min(Type, kHighestDDC2Type);
        if (ddc2Type != m_ddc2Type) {
            m_ddc2Type = ddc2Type;
            m_ddc2Info = DDCTypeTable[ddc2Type];
            m_channel.ChangeDDC2Type();
        }
        m_hardwareChannel = Type >= kFirstWidebandType ? 0 : 1;
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetDDC1(uint32_t* Type, DDCInfo* Info) {
    return ReportDDCType(m_ddc1Type, m_ddc1Info, Type, Info);
}

BOOL CDevice::ReportDDCType(uint32_t type, const DDCInfo& info, uint32_t* Type,
                            DDCInfo* Info) const {
    if (!RequireOpen()) {
        return FALSE;
    }
    // Either destination may be NULL, even both; that is no error.
    if (Type != nullptr) {
        *Type = type;
    }
    if (Info != nullptr) {
        *Info = info;
    }
    return Succeed();
}

// ---- DDC1 frequency ----

BOOL WINAPI CDevice::SetDDC1Frequency(uint32_t Frequency) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // Compared as signed: values from 2^31 up count as below 50 MHz.
    const bool secondZone = static_cast<int32_t>(Frequency) >= static_cast<int32_t>(kZoneBoundary);
    // Sampling at 100 MHz folds the second zone down: 70 MHz appears at 30 MHz, with its spectrum
    // mirrored.
    const uint32_t sent = secondZone ? kADCClock - Frequency : Frequency;
    // A busy ADC leaves the control word as it was.
    WriteZone(m_driver, secondZone ? SecondZone : FirstZone);
    // Asks for the zone again instead of using secondZone, since a busy ADC may have kept the old
    // one.
    m_driver->SetZoneInverted(!InFirstZone());
    // Going from 30 to 70 MHz changes the zone but not the folded value, so the hardware is not
    // retuned. While DDC1 is stopped or playing back, a new value is only remembered.
    if (sent != m_ddc1Frequency) {
        if (m_ddc1Running && !m_ddc1Playback) {
            if (!m_driver->SetDDCFrequency(m_hardwareChannel, sent)) {
                return FALSE;
            }
            if (m_channel.DDC2Mode == CChannel::SecondHardwareStream) {
                // DDC2 has a hardware stream of its own in this mode, tuned absolutely, so it must
                // move with the DDC1 centre. A negative offset works through unsigned wraparound.
                m_driver->SetDDCFrequency(1, sent + m_channel.DDC2Offset);
            }
        }
        m_ddc1Frequency = sent;
    }
    // Needed even when the folded value is unchanged, because a change of zone alone moves the
    // reported frequency.
    RetuneFollowUpAll();
    return Succeed();
}

BOOL WINAPI CDevice::GetDDC1Frequency(uint32_t* Frequency) {
    return RequireOpen() && Report(Frequency, ReportedDDC1Frequency());
}

uint32_t CDevice::ReportedDDC1Frequency() const {
    return InFirstZone() ? m_ddc1Frequency : kADCClock - m_ddc1Frequency;
}

// ---- Combined frequency ----

BOOL WINAPI CDevice::SetFrequency(uint32_t Frequency) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // Room that the demodulator filter needs below and above the tuned frequency.
    const uint32_t filterBandwidth = m_channel.DemodulatorFilterBandwidth;
    uint32_t below = 0;
    uint32_t above = 0;
    switch (m_channel.Demodulator.GetMode()) {
    case CChannel::LowerSideband:
        below = filterBandwidth;
        break;
    case CChannel::UpperSideband:
        above = filterBandwidth;
        break;
    default:
        above = filterBandwidth / 2;
        // The lower side takes the odd hertz: 5001 splits into 2501 below and 2500 above.
        below = filterBandwidth - above;
        break;
    }
    const bool upperHalf = static_cast<int32_t>(Frequency) >= static_cast<int32_t>(kZoneBoundary);
    const uint32_t bottom = upperHalf ? kZoneBoundary : 0;
    const uint32_t top = upperHalf ? kADCClock : kZoneBoundary;
    // Keeps the whole filter inside one zone. With a 3000 Hz filter, a lower sideband request for
    // 1000 Hz becomes 3000, and an upper sideband request for 49999000 becomes 49997000.
    const uint32_t tuned = Clamp(Frequency, bottom + below, top - above);

    const uint32_t ddc1Half = m_ddc1Info.Bandwidth / 2;
    // Keeps the DDC1 band inside the zone as well. With a bandwidth of 20000, a tuned 3000 gives a
    // centre of 10000 and leaves an offset of -7000.
    const int32_t centre =
        Clamp(static_cast<int32_t>(tuned), static_cast<int32_t>(bottom + ddc1Half),
              static_cast<int32_t>(top - ddc1Half));
    SetDDC1Frequency(static_cast<uint32_t>(centre));

    // Offsets count from the centre as GetDDC1Frequency reports it, so that GetFrequency reads
    // back the tuned frequency in the second Nyquist zone too.
    const int32_t offset = static_cast<int32_t>(tuned - ReportedDDC1Frequency());
    // How far DDC2 can move without leaving the DDC1 band: bandwidths of 50000 and 20000 give
    // 15000 either way, equal ones give 0. The subtraction is unsigned, so DDC2 must not be the
    // wider one.
    const int32_t ddc2Room =
        static_cast<int32_t>((m_ddc1Info.Bandwidth - m_ddc2Info.Bandwidth) / 2);
    SetDDC2Frequency(Clamp(offset, -ddc2Room, ddc2Room));

    const int32_t ddc2Half = static_cast<int32_t>(m_ddc2Info.Bandwidth / 2);
    // Taken from the offset the channel holds, not the one requested, so the demodulator makes up
    // for whatever DDC2 did not take.
    const int32_t residual = offset - m_channel.DDC2Offset;
    // The limits keep the filter inside the DDC2 band. In the example above, with DDC2 also 20000
    // wide and at offset 0, the lower limit is 3000 - 10000 = -7000, which just admits the
    // residual.
    SetDemodulatorFrequency(Clamp(residual, static_cast<int32_t>(below) - ddc2Half,
                                  ddc2Half - static_cast<int32_t>(above)));
    return Succeed();
}

BOOL WINAPI CDevice::GetFrequency(uint32_t* Frequency) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Frequency == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    uint32_t ddc1Frequency = 0;
    if (!GetDDC1Frequency(&ddc1Frequency)) {
        return FALSE;
    }
    return Report(Frequency, ddc1Frequency + m_channel.DDC2Offset + m_channel.DemodulatorFrequency);
}

// ---- Calibration and level scale ----

BOOL WINAPI CDevice::GetCalibrationCurve(uint32_t CenterFrequency, uint32_t Span, float* Values,
                                         uint32_t Count) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Span == 0 || Values == nullptr || Count == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return m_driver->GetCalibrationCurve(CenterFrequency, Span, Values, Count);
}

void CDevice::RefreshLevelScale(CChannel* channel) {
    uint32_t frequency = 0;
    const float calibration =
        GetFrequency(&frequency) ? m_driver->GetCalibrationValue(frequency) : 0.0f;
    // The calibration is in decibels of amplitude: 0 gives about 0.316, 20 gives ten times that. A
    // closed receiver uses 0.
    const float scale = static_cast<float>(std::pow(10.0, calibration * 0.05) * std::sqrt(0.1));
    // The scale is computed beforehand, so the lock is held just for the store.
    EnterCriticalSection(&channel->Lock);
    channel->SignalLevelScale = scale;
    LeaveCriticalSection(&channel->Lock);
}

BOOL CDevice::RefreshLevelScales() {
    RefreshLevelScale(&m_channel);
    return TRUE;
}

void CDevice::RetuneFollowUpAll() {
    RetuneFollowUp(&m_channel);
}

// ---- Coherent sets ----

BOOL CDevice::SetCoherentMode(uint32_t mode) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (mode >= 3) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return m_driver->ChangeCoherentMode(mode);
}

BOOL CDevice::GetCoherentMode(uint32_t* mode) {
    return RequireOpen() && Report(mode, m_driver->CoherentMode());
}

// Unlike the calls that go through RequireOpen, this and the two below pass over a closed receiver
// without setting the last error.
void CDevice::ArmSync() {
    if (m_driver != nullptr) {
        m_driver->ArmSync(1);
    }
}

void CDevice::FireSync() {
    if (m_driver != nullptr) {
        m_driver->FireSync(1);
    }
}

HANDLE CDevice::GetDriverHandle() {
    return m_driver == nullptr ? nullptr : m_driver->GetHandle();
}
