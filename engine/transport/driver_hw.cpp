#include "engine/transport/driver_hw.h"

#include "engine/device/calibration_table.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/operation_result.h"
#include "engine/transport/fpga_image.h"
#include "engine/transport/library_module.h"
#include "engine/transport/start_params.h"
#include "include/K317Protocol.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t kAdcControlStrobe = 0x100;
constexpr uint32_t kAdcBusyUnknown = 1; // a busy query that fails cannot confirm readiness

// The OVERLAPPED of a request that found the shared one taken.
struct LocalOverlapped {
    OVERLAPPED Overlapped{};
    ~LocalOverlapped() {
        if (Overlapped.hEvent)
            CloseHandle(Overlapped.hEvent);
    }
};

void CopySerialNumber(DeviceInfo& record, const char* serial) {
    std::memcpy(record.SerialNumber, serial, sizeof record.SerialNumber - 1);
    record.SerialNumber[sizeof record.SerialNumber - 1] = '\0';
}

} // namespace

CDriverHw::CDriverHw(CDriverOwner* owner, HANDLE device, const char* path)
    : CDriver(owner), Device(device) {
    Record = {};
    Record.ReservedWord = 1;
    if (path)
        std::strncpy(Record.DevicePath, path, sizeof Record.DevicePath - 1);
    InitializeCriticalSection(&RequestLock);
    // Without its event the shared OVERLAPPED stays unused and every request makes its own.
    SharedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t connection = 0;
    if (IoControl(IoctlGetInterfaceVariant, nullptr, 0, &connection, sizeof connection) ==
        ERROR_SUCCESS)
        Record.Interface = connection;
    Record.DDC1TypeCount = Record.Interface > 0 ? kDDCTypeCount : kDDCTypeCountUsb2;
}

// The streams are stopped while their thread body still exists; closing the handle then makes
// the driver stop both channels and forget the FPGA image.
CDriverHw::~CDriverHw() {
    StopChannel(0);
    StopChannel(1);
    CloseHandle(Device);
    if (SharedEvent)
        CloseHandle(SharedEvent);
    DeleteCriticalSection(&RequestLock);
}

// ---- Requests ----

// The shared OVERLAPPED is only ever tried: a request that finds it taken makes its own, so
// that no request waits for another.
DWORD CDriverHw::IoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* bytes) {
    LocalOverlapped local;
    OVERLAPPED* overlapped = &SharedOverlapped;
    const bool shared = SharedEvent && TryEnterCriticalSection(&RequestLock);
    if (shared) {
        SharedOverlapped = {};
        SharedOverlapped.hEvent = SharedEvent;
    } else {
        local.Overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!local.Overlapped.hEvent)
            return GetLastError();
        overlapped = &local.Overlapped;
    }
    DWORD moved = 0;
    DWORD error = ERROR_SUCCESS;
    // The device only reads the input buffer.
    if (!DeviceIoControl(Device, code, const_cast<void*>(in), inSize, out, outSize, &moved,
                         overlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING)
            error = GetOverlappedResult(Device, overlapped, &moved, TRUE) ? ERROR_SUCCESS
                                                                          : GetLastError();
    }
    if (shared)
        LeaveCriticalSection(&RequestLock);
    if (bytes)
        *bytes = moved;
    return error;
}

template <class T>
T CDriverHw::Query(uint32_t code, T failed) {
    T value{};
    return IoControl(code, nullptr, 0, &value, sizeof value) == ERROR_SUCCESS ? value : failed;
}

DWORD CDriverHw::ArmSync(uint32_t value) {
    return Send(IoctlArmSync, value);
}

DWORD CDriverHw::FireSync(uint32_t value) {
    return Send(IoctlFireSync, value);
}

BOOL CDriverHw::WaitOverlapped(OVERLAPPED* overlapped) {
    DWORD bytes = 0;
    return GetOverlappedResult(Device, overlapped, &bytes, TRUE);
}

void CDriverHw::CancelIo() {
    ::CancelIo(Device);
}

BOOL CDriverHw::IsDemo() {
    return FALSE;
}

BOOL CDriverHw::SetPlaybackFrequency(uint32_t) {
    return Fail(ERROR_NOT_SUPPORTED);
}

BOOL CDriverHw::IsConnected() {
    uint32_t connected = 0;
    DWORD error = IoControl(IoctlIsConnected, nullptr, 0, &connected, sizeof connected);
    SetLastError(error);
    return error == ERROR_SUCCESS ? connected : 0;
}

HANDLE CDriverHw::GetHandle() {
    return Device;
}

DWORD CDriverHw::Open() {
    DeviceConfig config{};
    if (DWORD error = IoControl(IoctlGetDeviceConfig, nullptr, 0, &config, sizeof config))
        return error;
    CopySerialNumber(Record, config.SerialNumber);
    CalibrationVersion = config.CalibrationVersion;
    CalibrationCount = config.CalibrationCount;
    return ERROR_SUCCESS;
}

BOOL CDriverHw::WriteSerialNumber(const char* serial) {
    if (!serial)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD error =
        IoControl(IoctlWriteSerialNumber, serial, sizeof Record.SerialNumber - 1, nullptr, 0);
    if (error == ERROR_SUCCESS)
        CopySerialNumber(Record, serial);
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

// ---- Power and the FPGA image ----

// Powering off sends nothing: the image stays loaded until the handle is closed.
DWORD CDriverHw::SetPower(BOOL on) {
    if (!on)
        return ERROR_SUCCESS;
    if (DWORD error = LoadFpga())
        return error;
    InitADC();
    return ERROR_SUCCESS;
}

DWORD CDriverHw::LoadFpga() {
    FpgaImage image;
    if (DWORD error = image.Load(HostProgramFolder(), Record.SerialNumber, LibraryModule(),
                                 GetFpgaResourceId()))
        return error;
    // The image travels in the output buffer of a request whose buffer the driver only reads.
    return IoControl(IoctlLoadFpga, nullptr, 0, const_cast<void*>(image.Data()), image.Size());
}

DWORD CDriverHw::SetCoherentMode(uint32_t) {
    return ERROR_SUCCESS; // the receiver needs nothing for any mode
}

// ---- ADC and serial port ----

DWORD CDriverHw::InitADC() {
    return IoControl(IoctlInitAdc, nullptr, 0, nullptr, 0);
}

uint32_t CDriverHw::IsADCBusy() {
    return Query<uint32_t>(IoctlIsAdcBusy, kAdcBusyUnknown);
}

uint16_t CDriverHw::GetADCStatus() {
    return Query<uint16_t>(IoctlGetAdcStatus, 0);
}

// The ADC takes a control word on the strobe bit; the second write releases it.
DWORD CDriverHw::WriteADCControl(uint16_t control) {
    DWORD first = Send<uint16_t>(IoctlWriteAdcControl, control | kAdcControlStrobe);
    DWORD second = Send<uint16_t>(IoctlWriteAdcControl, 0);
    return first ? first : second;
}

DWORD CDriverHw::OpenCOMPort(uint32_t baud) {
    return Send(IoctlOpenComPort, baud);
}

DWORD CDriverHw::CloseCOMPort() {
    return IoControl(IoctlCloseComPort, nullptr, 0, nullptr, 0);
}

uint32_t CDriverHw::IsCOMPortOpened() {
    return Query<uint32_t>(IoctlIsComPortOpened, 0);
}

DWORD CDriverHw::ReadFromCOMPort(void* buffer, uint32_t size) {
    return IoControl(IoctlReadComPort, nullptr, 0, buffer, size);
}

DWORD CDriverHw::WriteToCOMPort(void* buffer, uint32_t size) {
    return IoControl(IoctlWriteComPort, buffer, size, nullptr, 0);
}

// A failed count reads as empty queues, so that the receiver object's read loop runs into its
// time-out and its write loop ends instead of waiting for room forever.
uint32_t CDriverHw::GetCOMPortRxWaiting() {
    return Query<uint32_t>(IoctlGetComRxWaiting, 0);
}

uint32_t CDriverHw::GetCOMPortTxWaiting() {
    return Query<uint32_t>(IoctlGetComTxWaiting, 0);
}

// ---- Calibration ----

DWORD CDriverHw::ReadCalibrationTable(void* table, uint16_t count) {
    const uint32_t size = uint32_t{count} * sizeof(CalibrationEntry);
    uint32_t bytes = 0;
    DWORD error = IoControl(IoctlReadCalibration, nullptr, 0, table, size, &bytes);
    if (error == ERROR_SUCCESS && bytes != size)
        return ERROR_INVALID_DATA; // the entries not delivered would be read as points
    return error;
}

// Any failure leaves the transport without a table: 0 dB at every frequency.
void CDriverHw::LoadCalibration() {
    Calibration.Clear();
    if (CalibrationVersion != kCalibrationVersion || CalibrationCount == 0)
        return;
    std::unique_ptr<CalibrationEntry[]> table(new (std::nothrow)
                                                  CalibrationEntry[CalibrationCount]());
    if (!table || ReadCalibrationTable(table.get(), CalibrationCount) != ERROR_SUCCESS)
        return;
    Calibration.Assign(std::move(table), CalibrationCount);
}

float CDriverHw::GetCalibrationValue(uint32_t hz) {
    return Calibration.Value(hz);
}

BOOL CDriverHw::GetCalibrationCurve(uint32_t centreHz, uint32_t spanHz, float* values,
                                    uint32_t count) {
    if (!values)
        return Fail(ERROR_INVALID_PARAMETER);
    Calibration.Curve(centreHz, spanHz, values, count);
    return Succeed();
}

// ---- Tuning ----

uint32_t CDriverHw::GetTuningWord(uint32_t hz) const {
    return TuningWord(hz, UserInverted != 0, ZoneInverted != 0, ReferenceClock);
}

uint32_t CDriverHw::GetPhaseShiftWord(double degrees) const {
    return PhaseShiftWord(degrees);
}

DWORD CDriverHw::SendTuningWord(uint32_t channel, uint32_t hz) {
    return Send(IoctlForChannel(IoctlSetTuningWord1, channel), GetTuningWord(hz));
}

DWORD CDriverHw::SendPhaseShiftWord(uint32_t channel, double degrees) {
    return Send(IoctlForChannel(IoctlSetPhaseShiftWord1, channel), GetPhaseShiftWord(degrees));
}

void CDriverHw::ResendTuningWords() {
    for (uint32_t channel = 0; channel < 2; ++channel)
        if (Streams[channel].Running)
            SendTuningWord(channel, Streams[channel].Frequency.load(std::memory_order_relaxed));
}

void CDriverHw::RefreshTuning() {
    ResendTuningWords();
}

// A running channel is retuned first; a refusal keeps the stored value.
BOOL CDriverHw::SetDDCFrequency(uint32_t channel, uint32_t hz) {
    if (channel < 2 && Streams[channel].Running)
        if (DWORD error = SendTuningWord(channel, hz))
            return Fail(error);
    return CDriver::SetDDCFrequency(channel, hz);
}

BOOL CDriverHw::SetDDCPhase(uint32_t channel, double degrees) {
    if (channel < 2 && Streams[channel].Running)
        if (DWORD error = SendPhaseShiftWord(channel, degrees))
            return Fail(error);
    return CDriver::SetDDCPhase(channel, degrees);
}

BOOL CDriverHw::SetInverted(BOOL inverted) {
    UserInverted = inverted != 0;
    ResendTuningWords();
    return Succeed();
}

BOOL CDriverHw::SetZoneInverted(BOOL inverted) {
    ZoneInverted = inverted != 0;
    return SetInverted(UserInverted);
}

// ---- Hardware stream ----

uint32_t CDriverHw::MaxStreamRead() const {
    return K317MaxStreamRead(Record.Interface > 0);
}

// Buffers first, then the channel is programmed and armed, then the thread queues its reads.
// A block larger than the driver's largest read, or a type the channel does not serve, is
// refused before anything is allocated; a failure later releases everything and disarms the
// channel again.
DWORD CDriverHw::StartStream(DDCStream* stream) {
    const uint32_t channel = stream->Channel;
    const uint32_t wireBits = GetWireBits(stream);
    const uint64_t bytes = K317StreamBufferBytes(stream->SamplesPerBuffer, wireBits);
    StartParams params;
    if (bytes > MaxStreamRead() ||
        !BuildStartParams(channel, stream->DDCType, wireBits,
                          GetTuningWord(stream->Frequency.load(std::memory_order_relaxed)),
                          GetPhaseShiftWord(stream->Phase), params))
        return ERROR_INVALID_PARAMETER;
    StreamBuffers& buffers = Buffers[channel];
    if (DWORD error =
            buffers.Allocate(StreamBufferCount(stream->Info.SampleRate, stream->SamplesPerBuffer),
                             static_cast<uint32_t>(bytes)))
        return error;
    DWORD error = Send(IoctlForChannel(IoctlSetupChannel1, channel), params);
    if (error == ERROR_SUCCESS) {
        error = CDriver::StartStream(stream);
        if (error != ERROR_SUCCESS)
            IoControl(IoctlForChannel(IoctlStopChannel1, channel), nullptr, 0, nullptr, 0);
    }
    if (error != ERROR_SUCCESS)
        buffers.Release();
    return error;
}

DWORD CDriverHw::RunStream(DDCStream* stream) {
    return IoControl(IoctlForChannel(IoctlRunChannel1, stream->Channel), nullptr, 0, nullptr, 0);
}

// The stop request makes the driver abort the channel's pipe, so that every outstanding read
// completes before the thread is joined; the buffers go only after the thread has ended.
void CDriverHw::StopStream(DDCStream* stream) {
    IoControl(IoctlForChannel(IoctlStopChannel1, stream->Channel), nullptr, 0, nullptr, 0);
    CDriver::StopStream(stream);
    Buffers[stream->Channel].Release();
}

bool CDriverHw::QueueRead(StreamBuffers& buffers, uint32_t code, uint32_t i, bool& pending) {
    OVERLAPPED* overlapped = buffers.Overlapped(i);
    ClearOverlapped(*overlapped);
    pending = false;
    if (DeviceIoControl(Device, code, nullptr, 0, buffers.Buffer(i), buffers.Bytes(), nullptr,
                        overlapped))
        return true;
    pending = GetLastError() == ERROR_IO_PENDING;
    return pending;
}

// Every buffer has a read outstanding; they complete, and are handed on, in the order in which
// they were queued. The loop ends on the stop event or at the first failed read (silently: the
// stream stays marked running until it is stopped). A read that delivered less than a block
// is queued again without being handed on, so that no block carries stale samples.
void CDriverHw::StreamThread(DDCStream* stream) {
    StreamBuffers& buffers = Buffers[stream->Channel];
    const uint32_t code = IoctlForChannel(IoctlReadChannel1, stream->Channel);
    const uint32_t count = buffers.Count();
    const uint64_t blockBytes = uint64_t{stream->SamplesPerBuffer} * GetWireBits(stream) * 2 / 8;
    bool pending[kMaxStreamBuffers] = {};

    bool reading = true;
    for (uint32_t i = 0; i < count && reading; ++i)
        reading = QueueRead(buffers, code, i, pending[i]);
    SignalReady(stream);

    HANDLE waits[2] = {stream->StopEvent, nullptr};
    for (uint32_t i = 0; reading; i = (i + 1) % count) {
        waits[1] = buffers.Event(i);
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            break;
        pending[i] = false;
        DWORD moved = 0;
        if (!GetOverlappedResult(Device, buffers.Overlapped(i), &moved, TRUE))
            break;
        if (moved >= blockBytes)
            Owner->OnStreamData(stream->Channel, buffers.Buffer(i), stream->SamplesPerBuffer);
        reading = QueueRead(buffers, code, i, pending[i]);
    }

    ::CancelIo(Device);
    for (uint32_t i = 0; i < count; ++i) {
        DWORD moved = 0;
        if (pending[i])
            GetOverlappedResult(Device, buffers.Overlapped(i), &moved, TRUE);
    }
}

// ---- Playback: a live receiver has no transport-side playback ----

DWORD CDriverHw::StartPlayback() {
    return ERROR_NOT_SUPPORTED;
}

void CDriverHw::StopPlayback() {
    CDriver::StopPlayback();
}

void CDriverHw::PlaybackThread() {}
