/*
 * Gives test code direct access to an attached receiver: raw pipe transfers, continuous pipe
 * streams and driver operations. AttachDevice comes first, since the forwarding calls fail with
 * ERROR_INVALID_HANDLE without a receiver, and the object holds a reference to it until it is
 * replaced or the object is destroyed. Stream data arrives in OnPipeData, which passes it to the
 * user's callback under m_debugLock. Calls that stop streams or change the callback are refused on
 * this object's own reader threads, where they would wait for themselves.
 */
#include "engine/debug/device_debug.h"

#include <utility>

#include "engine/debug/calibration_header.h"
#include "engine/device/operation_result.h"
#include "engine/transport/driver.h"

namespace {

template <typename T>
T FailWith(DWORD error, T result) {
    // With a nullptr argument T is std::nullptr_t, which converts to whichever pointer type the
    // caller returns.
    SetLastError(error);
    return result;
}

} // namespace

CDeviceDebug::~CDeviceDebug() {
    // The reader threads use the attached receiver's transport and this object.
    StopStreams();
    if (m_attached != nullptr) {
        m_attached->Release();
    }
}

// ---- Reference counting ----

LONG WINAPI CDeviceDebug::AddRef() {
    return m_debugRefCount.fetch_add(1) + 1;
}

LONG WINAPI CDeviceDebug::Release() {
    const LONG count = m_debugRefCount.fetch_sub(1) - 1;
    if (count != 0) {
        return count;
    }
    // Deleting from a pipe callback would join the callback's own thread.
    if (RefuseOnReaderThread()) {
        // Puts the reference back, so the object stays alive and the caller still owns it; the
        // final Release has to come from another thread.
        return m_debugRefCount.fetch_add(1) + 1;
    }
    delete this;
    return 0;
}

// ---- The attached receiver ----

BOOL WINAPI CDeviceDebug::AttachDevice(IK317Device* Device) {
    if (RefuseOnReaderThread()) {
        return FALSE;
    }
    // The cast yields null for an IK317Device that is not a CDevice; the check near the end tells
    // that case from a null Device, which simply detaches.
    CDevice* receiver = Device != nullptr ? dynamic_cast<CDevice*>(Device) : nullptr;
    if (receiver == this) {
        // Attached to itself, the object would hold its own last reference.
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Streams read through the old receiver's transport, so they must end before its reference is
    // dropped. They are not restarted on the new receiver.
    StopStreams();
    // The new reference comes first: the previous receiver may be the same object.
    if (receiver != nullptr) {
        receiver->AddRef();
    }
    if (CDevice* previous = std::exchange(m_attached, receiver)) {
        previous->Release();
    }
    // By now the previous receiver is already released, so a foreign object leaves nothing
    // attached even though the call fails.
    if (Device != nullptr && receiver == nullptr) {
        return Fail(ERROR_DATATYPE_MISMATCH);
    }
    return Succeed();
}

BOOL WINAPI CDeviceDebug::GetDevice(IK317Device** Device) {
    return Report(Device, static_cast<IK317Device*>(m_attached));
}

CDevice* CDeviceDebug::Attached() const {
    return m_attached != nullptr ? m_attached : FailWith(ERROR_INVALID_HANDLE, nullptr);
}

CDriver* CDeviceDebug::AttachedTransport() const {
    // A missing receiver and a receiver without a driver are reported with the same error.
    CDriver* transport = m_attached != nullptr ? m_attached->Driver() : nullptr;
    return transport != nullptr ? transport : FailWith(ERROR_INVALID_HANDLE, nullptr);
}

// ---- Callback ----

bool CDeviceDebug::RefuseOnReaderThread() const {
    if (!PipeStream::IsReaderThreadOf(this)) {
        return false;
    }
    Fail(ERROR_BUSY);
    return true;
}

BOOL WINAPI CDeviceDebug::SetCallback(IK317DeviceDebugCallback* Callback) {
    // The exclusive hold waits for running callbacks, so a callback cannot replace itself.
    if (RefuseOnReaderThread()) {
        return FALSE;
    }
    m_debugLock.AcquireExclusive();
    // Relaxed order is enough because the lock orders this store against the load in OnPipeData.
    // Once the lock is released, the old callback is no longer running and will not be called
    // again by this object.
    m_debugCallback.store(Callback, std::memory_order_relaxed);
    m_debugLock.ReleaseExclusive();
    return Succeed();
}

void CDeviceDebug::OnPipeData(uint32_t pipe, void* buffer, uint32_t bytes) {
    AutoLock hold(&m_debugLock);
    // The pointer is loaded and used within one hold, so it cannot be replaced during the call.
    // Without a callback the data is dropped.
    if (IK317DeviceDebugCallback* callback = m_debugCallback.load(std::memory_order_relaxed)) {
        callback->PipeStreamCallback(static_cast<IK317Device*>(this), pipe, buffer, bytes);
    }
}

// ---- Raw pipes and their streams ----

BOOL CDeviceDebug::TransferOnPipe(PipeTransfer transfer, uint32_t pipe, void* buffer,
                                  uint32_t size) {
    // One set of checks serves both directions, because the member pointer selects the read or the
    // write.
    if (pipe >= K317PipeCount || buffer == nullptr || size == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    CDriver* transport = AttachedTransport();
    if (transport == nullptr) {
        return FALSE;
    }
    // Only the outcome is reported; the transport's code is not the caller's.
    return (transport->*transfer)(pipe, buffer, size) == ERROR_SUCCESS ? Succeed() : FALSE;
}

BOOL WINAPI CDeviceDebug::WritePipe(uint32_t Pipe, void* Buffer, uint32_t Size) {
    return TransferOnPipe(&CDriver::WritePipe, Pipe, Buffer, Size);
}

BOOL WINAPI CDeviceDebug::ReadPipe(uint32_t Pipe, void* Buffer, uint32_t Size) {
    return TransferOnPipe(&CDriver::ReadPipe, Pipe, Buffer, Size);
}

BOOL WINAPI CDeviceDebug::StartStream(uint32_t Pipe, uint32_t Count, uint32_t Size) {
    if (RefuseOnReaderThread()) {
        return FALSE;
    }
    // Arguments are checked before StopStream, so a bad call leaves a running stream alone.
    // Failures after that point leave the pipe stopped.
    if (Pipe >= K317PipeCount || Count == 0 || Size < kMinStreamBufferSize) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    StopStream(Pipe);
    CDriver* transport = AttachedTransport();
    if (transport == nullptr) {
        return FALSE;
    }
    if (transport->GetHandle() == nullptr) {
        return Fail(ERROR_INVALID_HANDLE); // the simulated receiver has no pipes
    }
    const DWORD error = m_streams[Pipe].Start(Pipe, Count, Size, transport, this);
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

void WINAPI CDeviceDebug::StopStream(uint32_t Pipe) {
    // The range test comes first, so an unknown pipe is ignored without touching the last error,
    // while a call from a reader thread sets ERROR_BUSY.
    if (Pipe < K317PipeCount && !RefuseOnReaderThread()) {
        m_streams[Pipe].Stop();
    }
}

void CDeviceDebug::StopStreams() {
    // There is no thread check here: AttachDevice and Release make it before they get this far.
    for (PipeStream& stream : m_streams) {
        stream.Stop();
    }
}

BOOL WINAPI CDeviceDebug::GetStreamCounters(uint64_t* Counters, uint32_t Size) {
    // Size is in bytes, not elements: eight for each pipe.
    if (Counters == nullptr || Size < K317PipeCount * sizeof(uint64_t)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    for (uint32_t pipe = 0; pipe < K317PipeCount; ++pipe) {
        Counters[pipe] = m_streams[pipe].TakeByteCount();
    }
    return Succeed();
}

// ---- Driver test operations ----

BOOL WINAPI CDeviceDebug::SetStatusMode(uint32_t Mode) {
    // The transport is looked up before Mode is checked, so a bad mode with nothing attached
    // reports ERROR_INVALID_HANDLE.
    CDriver* transport = AttachedTransport();
    if (transport == nullptr) {
        return FALSE;
    }
    if (Mode > K317MaxStatusMode) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return transport->ChangeStatusMode(Mode);
}

BOOL WINAPI CDeviceDebug::PrepareDDC1(uint32_t SamplesPerBuffer) {
    CDevice* receiver = Attached();
    // Without a receiver the call is skipped and Attached has already set the last error.
    return receiver != nullptr && receiver->PrepareDDC1(SamplesPerBuffer);
}

BOOL WINAPI CDeviceDebug::RunDDC1() {
    CDevice* receiver = Attached();
    return receiver != nullptr && receiver->RunDDC1();
}

void WINAPI CDeviceDebug::ArmSync() {
    // There is no return value, so a missing receiver shows only in the last error.
    if (CDevice* receiver = Attached()) {
        receiver->ArmSync();
    }
}

void WINAPI CDeviceDebug::FireSync() {
    if (CDevice* receiver = Attached()) {
        receiver->FireSync();
    }
}

uint16_t WINAPI CDeviceDebug::GetADCStatus() {
    CDriver* transport = AttachedTransport();
    // A result of 0 does not by itself mean failure; a missing transport also sets
    // ERROR_INVALID_HANDLE.
    return transport != nullptr ? transport->GetADCStatus() : 0;
}

BOOL WINAPI CDeviceDebug::SetFirstNyquistZone(uint8_t FirstZone) {
    CDevice* receiver = Attached();
    return receiver != nullptr && receiver->WriteZone(receiver->Driver(), FirstZone);
}

uint32_t WINAPI CDeviceDebug::GetCOMPortRxWaiting() {
    CDriver* transport = AttachedTransport();
    return transport != nullptr ? transport->GetCOMPortRxWaiting() : 0;
}

uint32_t WINAPI CDeviceDebug::GetCOMPortTxWaiting() {
    CDriver* transport = AttachedTransport();
    return transport != nullptr ? transport->GetCOMPortTxWaiting() : 0;
}

BOOL WINAPI CDeviceDebug::WriteCalibrationHeader(const char* Path) {
    // This needs no attached receiver, and a null Path comes back as ERROR_INVALID_PARAMETER.
    const DWORD error = WriteCalibrationHeaderFile(Path);
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}
