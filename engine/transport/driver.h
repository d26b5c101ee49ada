// The transport of one receiver: the abstract class CDriver with the operations every transport
// offers and the defaults of those that are optional, and the stream machinery both transports
// share: per-channel stream records, a stream thread per running channel, the start/run/stop,
// power, status-mode and coherent-mode wrappers, and a transport-side playback stream.
//
// Everything except the thread bodies runs on the application's thread, called by the receiver
// object under its own lock. Operations marked "error" return a Win32 error code (0 = success);
// BOOL operations set the calling thread's last error.
#pragma once

#include "dsp/fir_f32_2ch.h"
#include "engine/device/block_queue.h"
#include "engine/transport/demo_playback_plan.h"
#include "engine/transport/driver_owner.h"
#include "include/K317API.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

class CDriver;

// One hardware stream channel (0: the wideband DDC, 1: the narrow one).
struct DDCStream {
    CDriver* Transport = nullptr;
    uint32_t Channel = 0;
    uint32_t Running = 0; // a stream thread exists
    uint32_t DDCType = 0;
    DDCInfo Info{};                     // the type's row
    std::atomic<uint32_t> Frequency{0}; // centre Hz; stream threads read it at every block
    double Phase = 0.0;                 // degrees
    uint32_t SamplesPerBuffer = 0;      // complex samples per block handed to the owner
    HANDLE Thread = nullptr;
    HANDLE StopEvent = nullptr;  // manual reset; the only signal to the stream thread
    HANDLE ReadyEvent = nullptr; // manual reset; owned by the stream thread once it runs
    DWORD ThreadId = 0;
};

// The transport's own playback stream: 16-bit I/Q blocks queued by QueuePlaybackBlock are
// turned into float pairs by the playback thread, resampled and handed to the owner in blocks
// of OutputCapacity pairs.
struct PlaybackStream : DDCStream {
    TBlockQueue<2, true, float> FreeBlocks;
    TBlockQueue<2, true, float> FilledBlocks;
    uint8_t Stage1Enabled = 0;
    TFIR_F32_2CH Stage1;
    uint8_t Stage2Enabled = 0;
    TFIR_F32_2CH Stage2;
    float* Blocks[2] = {};       // SamplesPerBuffer float pairs each
    uint32_t OutputCapacity = 0; // pairs
    float* Output = nullptr;
    uint32_t OutputFill = 0;
};

class CDriver {
public:
    virtual DWORD ArmSync(uint32_t value) = 0;
    virtual DWORD FireSync(uint32_t value) = 0;
    virtual BOOL WaitOverlapped(OVERLAPPED* overlapped) = 0; // no last error
    virtual void CancelIo() = 0;
    virtual BOOL IsDemo() = 0;
    virtual BOOL SetPlaybackFrequency(uint32_t hz);
    virtual BOOL SetDDCPhase(uint32_t channel, double degrees);
    virtual BOOL SetDDCFrequency(uint32_t channel, uint32_t hz);
    virtual BOOL GetCalibrationCurve(uint32_t centreHz, uint32_t spanHz, float* values,
                                     uint32_t count) = 0;
    virtual BOOL IsConnected() = 0;
    virtual BOOL SetInverted(BOOL inverted) = 0;
    virtual BOOL SetZoneInverted(BOOL inverted) = 0;
    virtual DWORD WritePipe(uint32_t pipe, void* buffer, uint32_t size);
    virtual DWORD ReadPipe(uint32_t pipe, void* buffer, uint32_t size);
    virtual DWORD AbortReadPipe(uint32_t pipe);
    virtual DWORD InitADC();
    virtual uint32_t IsADCBusy(); // 0 = ready
    virtual uint16_t GetADCStatus();
    virtual DWORD WriteADCControl(uint16_t control);
    virtual DWORD OpenCOMPort(uint32_t baud);
    virtual DWORD CloseCOMPort();
    virtual uint32_t IsCOMPortOpened();
    virtual DWORD ReadFromCOMPort(void* buffer, uint32_t size);
    virtual DWORD WriteToCOMPort(void* buffer, uint32_t size);
    virtual uint32_t GetCOMPortRxWaiting();
    virtual uint32_t GetCOMPortTxWaiting();
    virtual void LoadCalibration();
    virtual float GetCalibrationValue(uint32_t hz); // dB
    virtual HANDLE GetHandle();
    virtual ~CDriver();
    virtual DWORD Open() = 0;
    virtual DWORD SetPower(BOOL on) = 0;
    virtual DWORD SetStatusMode(uint8_t mode) = 0;
    virtual DWORD SetCoherentMode(uint32_t mode) = 0;
    virtual void RefreshTuning() = 0;
    virtual DWORD StartStream(DDCStream* stream);
    virtual DWORD RunStream(DDCStream* stream) = 0;
    virtual void StopStream(DDCStream* stream);
    virtual void StreamThread(DDCStream* stream) = 0;
    virtual DWORD StartPlayback();
    virtual void StopPlayback();
    virtual void PlaybackThread() = 0;

    CDriver(const CDriver&) = delete;
    CDriver& operator=(const CDriver&) = delete;

    // Starts channel 0 or 1 with a DDC type and block size; a running stream with the same
    // parameters is left as it is, one with others is restarted. 21 when not powered, 170 on
    // channel 0 while the playback stream runs, 87 for a bad channel, type or block size.
    BOOL StartChannel(uint32_t channel, uint32_t type, uint32_t samplesPerBuffer);
    DWORD RunChannel(uint32_t channel);
    BOOL StopChannel(uint32_t channel);
    BOOL ChangePower(BOOL on); // any non-zero value is on; power-off stops every stream first
    BOOL ChangeStatusMode(uint32_t mode);
    BOOL ChangeCoherentMode(uint32_t mode);
    BOOL EndPlayback();
    // Chooses the playback stream's DDC type (22..32) and block size while it is stopped.
    BOOL ConfigurePlayback(uint32_t type, uint32_t samplesPerBuffer);
    BOOL QueuePlaybackBlock(const void* samples, HANDLE stopEvent);
    void DeliverPlaybackSamples(float* pairs, uint32_t count);

    const DeviceInfo& Info() const { return Record; }
    uint16_t GetCalibrationVersion() const { return CalibrationVersion; }
    uint16_t GetCalibrationCount() const { return CalibrationCount; }
    BOOL IsPowered() const { return Powered != 0; }
    BOOL IsUserInverted() const { return UserInverted != 0; }
    BOOL IsZoneInverted() const { return ZoneInverted != 0; }
    uint32_t GetStatusMode() const { return StatusMode; }
    uint32_t CoherentMode() const { return CoherentModeValue; }
    const DDCStream& Stream(uint32_t channel) const { return Streams[channel]; }
    const PlaybackStream& Playback() const { return PlaybackRecord; }

protected:
    explicit CDriver(CDriverOwner* owner);

    // Called by a stream thread body once its first reads are queued, or when it gives up:
    // lets the starter go on, and closes the thread's ReadyEvent.
    static void SignalReady(DDCStream* stream);
    // True on a stream or playback thread of this transport, which must not join itself.
    bool OnOwnThread() const;

    CDriverOwner* Owner;
    DeviceInfo Record{};
    uint16_t CalibrationVersion = 0;
    uint16_t CalibrationCount = 0;
    uint32_t Powered = 0;
    uint32_t UserInverted = 0;
    uint32_t ZoneInverted = 0;
    uint32_t StatusMode = 0;
    uint32_t CoherentModeValue = 0;
    DDCStream Streams[2];
    PlaybackStream PlaybackRecord;

private:
    static unsigned __stdcall StreamThreadProc(void* stream);
    static unsigned __stdcall PlaybackThreadProc(void* transport);
    bool ValidChannel(uint32_t channel) const;
    // Signals the stream's stop event, joins its thread and closes both.
    static void JoinThread(DDCStream* stream);
    DWORD StartThread(DDCStream* stream, unsigned(__stdcall* procedure)(void*), void* argument,
                      int priority);
    void ReleasePlaybackBuffers();
    static void PrepareStage(uint8_t* enabled, TFIR_F32_2CH& filter, const PlaybackStage& stage,
                             double inputRate);
};
