// The transport of a real receiver: every CDriver operation as device requests on the
// receiver's device handle, the FPGA upload at power-on, the calibration table and its curve,
// the tuning and phase words with the two inversion flags, and the hardware stream: sample
// buffers, the channel's start block and the overlapped read loop of its stream thread.
//
// Requests come from the application's thread, the stream threads (reads only, each on its own
// OVERLAPPEDs), the diagnostic reader threads and coherent discovery; no request ever waits for
// another (IoControl).
#pragma once

#include "engine/transport/calibration_curve.h"
#include "engine/transport/driver.h"
#include "engine/transport/stream_buffers.h"
#include "engine/transport/tuning_word.h"

#include <windows.h>

#include <cstdint>

class CDriverHw : public CDriver {
public:
    ~CDriverHw() override;

    DWORD ArmSync(uint32_t value) override;
    DWORD FireSync(uint32_t value) override;
    BOOL WaitOverlapped(OVERLAPPED* overlapped) override;
    void CancelIo() override;
    BOOL IsDemo() override;
    BOOL SetPlaybackFrequency(uint32_t hz) override;
    BOOL SetDDCPhase(uint32_t channel, double degrees) override;
    BOOL SetDDCFrequency(uint32_t channel, uint32_t hz) override;
    BOOL GetCalibrationCurve(uint32_t centreHz, uint32_t spanHz, float* values,
                             uint32_t count) override;
    BOOL IsConnected() override;
    BOOL SetInverted(BOOL inverted) override;
    BOOL SetZoneInverted(BOOL inverted) override;
    DWORD InitADC() override;
    uint32_t IsADCBusy() override;
    uint16_t GetADCStatus() override;
    DWORD WriteADCControl(uint16_t control) override;
    DWORD OpenCOMPort(uint32_t baud) override;
    DWORD CloseCOMPort() override;
    uint32_t IsCOMPortOpened() override;
    DWORD ReadFromCOMPort(void* buffer, uint32_t size) override;
    DWORD WriteToCOMPort(void* buffer, uint32_t size) override;
    uint32_t GetCOMPortRxWaiting() override;
    uint32_t GetCOMPortTxWaiting() override;
    void LoadCalibration() override;
    float GetCalibrationValue(uint32_t hz) override;
    HANDLE GetHandle() override;
    DWORD Open() override;
    DWORD SetPower(BOOL on) override;
    DWORD SetCoherentMode(uint32_t mode) override;
    void RefreshTuning() override;
    DWORD StartStream(DDCStream* stream) override;
    DWORD RunStream(DDCStream* stream) override;
    void StopStream(DDCStream* stream) override;
    void StreamThread(DDCStream* stream) override;
    DWORD StartPlayback() override;
    void StopPlayback() override;
    void PlaybackThread() override;

    // Writes the receiver's 8-character serial number and, on success, takes it into the
    // transport's record (the driver of this release refuses the request).
    virtual BOOL WriteSerialNumber(const char* serial);
    // `count` calibration entries from the receiver into `table`.
    virtual DWORD ReadCalibrationTable(void* table, uint16_t count);
    virtual uint32_t GetFpgaResourceId() = 0;
    // Bits per I or Q component on the wire for the stream.
    virtual uint32_t GetWireBits(const DDCStream* stream) = 0;

    // One device request, overlapped, waited for: 0 or the Win32 error. The bytes returned go
    // to `bytes` when given. The input is only read.
    DWORD IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                    uint32_t* bytes = nullptr);

    uint32_t GetTuningWord(uint32_t hz) const;
    uint32_t GetPhaseShiftWord(double degrees) const;

protected:
    // Takes ownership of `device`, opened overlapped on `path`, and asks the driver for the
    // connection type.
    CDriverHw(CDriverOwner* owner, HANDLE device, const char* path);

    DWORD SendTuningWord(uint32_t channel, uint32_t hz);
    DWORD SendPhaseShiftWord(uint32_t channel, double degrees);
    DWORD LoadFpga();
    // A request whose input is one value.
    template <class T>
    DWORD Send(uint32_t code, const T& value) {
        return IoControl(code, &value, sizeof value, nullptr, 0);
    }

private:
    // A request whose answer is one value; `failed` when the request fails.
    template <class T>
    T Query(uint32_t code, T failed);
    void ResendTuningWords();
    // The largest sample read the driver accepts on this connection.
    uint32_t MaxStreamRead() const;
    // Queues the read of buffer i: pending, done at once, or failed (false).
    bool QueueRead(StreamBuffers& buffers, uint32_t code, uint32_t i, bool& pending);

    HANDLE Device;
    CRITICAL_SECTION RequestLock; // guards SharedOverlapped
    OVERLAPPED SharedOverlapped{};
    HANDLE SharedEvent = nullptr; // SharedOverlapped's; set once at construction
    uint32_t ReferenceClock = kReferenceClock;
    CalibrationCurve Calibration;
    StreamBuffers Buffers[2];
};
