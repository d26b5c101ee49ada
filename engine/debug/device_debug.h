// The diagnostic object: a receiver object of its own (never opened through this interface)
// that reaches, through an attached receiver's transport, what the receiver's interface hides:
// raw pipe transfers and streams, the status mode, the two DDC1 halves, the synchronisation
// line, the first-zone bit, the ADC status word, the serial-port queue counts, and the header
// file of the built-in calibration table.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/debug/pipe_stream.h"
#include "engine/device/device.h"
#include "engine/device/reader_writer_lock.h"
#include "include/K317API.h"
#include "include/K317Protocol.h"

class CDeviceDebug : public CDevice, public IK317DeviceDebug, private PipeStreamOwner {
public:
    CDeviceDebug() = default;
    // Stops every stream and releases the attached receiver.
    ~CDeviceDebug() override;

    // One count for the whole object, through either interface; Release to 0 deletes it.
    LONG WINAPI AddRef() override;
    LONG WINAPI Release() override;

    // ---- IK317DeviceDebug, in slot order ----
    BOOL WINAPI AttachDevice(IK317Device* Device) override;
    BOOL WINAPI GetDevice(IK317Device** Device) override;
    using CDevice::SetCallback;
    BOOL WINAPI SetCallback(IK317DeviceDebugCallback* Callback) override;
    BOOL WINAPI WritePipe(uint32_t Pipe, void* Buffer, uint32_t Size) override;
    BOOL WINAPI ReadPipe(uint32_t Pipe, void* Buffer, uint32_t Size) override;
    BOOL WINAPI StartStream(uint32_t Pipe, uint32_t Count, uint32_t Size) override;
    void WINAPI StopStream(uint32_t Pipe) override;
    BOOL WINAPI GetStreamCounters(uint64_t* Counters, uint32_t Size) override;
    BOOL WINAPI SetStatusMode(uint32_t Mode) override;
    BOOL WINAPI PrepareDDC1(uint32_t SamplesPerBuffer) override;
    BOOL WINAPI RunDDC1() override;
    void WINAPI ArmSync() override;
    void WINAPI FireSync() override;
    uint16_t WINAPI GetADCStatus() override;
    BOOL WINAPI SetFirstNyquistZone(uint8_t FirstZone) override;
    uint32_t WINAPI GetCOMPortRxWaiting() override;
    uint32_t WINAPI GetCOMPortTxWaiting() override;
    BOOL WINAPI WriteCalibrationHeader(const char* Path) override;

private:
    static constexpr uint32_t kMinStreamBufferSize = 1024;

    void OnPipeData(uint32_t pipe, void* buffer, uint32_t bytes) override;

    // The attached receiver, or NULL with last error 6.
    CDevice* Attached() const;
    // The attached receiver's transport, or NULL with last error 6 when none is attached or
    // it is not open.
    CDriver* AttachedTransport() const;
    // Last error 170 and true on one of this object's reader threads, which the operations
    // that join them or wait for their callbacks must not run on.
    bool RefuseOnReaderThread() const;
    void StopStreams();
    using PipeTransfer = DWORD (CDriver::*)(uint32_t, void*, uint32_t);
    BOOL TransferOnPipe(PipeTransfer transfer, uint32_t pipe, void* buffer, uint32_t size);

    std::atomic<LONG> m_debugRefCount{1};
    CDevice* m_attached = nullptr; // holds one reference
    std::atomic<IK317DeviceDebugCallback*> m_debugCallback{nullptr};
    ReaderWriterLock m_debugLock; // guards the callback
    PipeStream m_streams[K317PipeCount];
};
