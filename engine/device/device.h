#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/device/abstract_device.h"
#include "engine/device/channel.h"
#include "engine/device/ddc2_mixer_table.h"
#include "engine/device/page_buffer.h"
#include "engine/device/reader_writer_lock.h"
#include "engine/transport/driver_owner.h"
#include "include/K317API.h"

class CDriver;

// One receiver as the application sees it. While open it owns one transport; it always holds
// its one channel, which carries DDC2, the IF chain, the demodulator and the audio stage.
class CDevice : public IK317Device, public AbstractDevice, public CDriverOwner {
public:
    CDevice();
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // ---- IK317Device, in slot order ----
    LONG WINAPI AddRef() override;
    LONG WINAPI Release() override;
    BOOL WINAPI Open(const DeviceInfo* Info) override;
    BOOL WINAPI Close() override;
    BOOL WINAPI IsOpen() override;
    BOOL WINAPI IsDeviceConnected() override;
    BOOL WINAPI SetCallback(IK317DeviceCallback* Callback) override;
    IK317DeviceCallback* WINAPI GetCallback() override;
    BOOL WINAPI GetDeviceInfo(void* Buffer, uint32_t Size) override;
    BOOL WINAPI SetPower(BOOL Power) override;
    BOOL WINAPI GetPower(BOOL* Power) override;
    BOOL WINAPI SetInverted(BOOL Inverted) override;
    BOOL WINAPI GetInverted(BOOL* Inverted) override;
    BOOL WINAPI GetDDCInfo(uint32_t Type, DDCInfo* Info) override;
    BOOL WINAPI GetDDC1Count(uint32_t* Count) override;
    BOOL WINAPI SetDDC1(uint32_t Type) override;
    BOOL WINAPI GetDDC1(uint32_t* Type, DDCInfo* Info) override;
    BOOL WINAPI StartDDC1(uint32_t SamplesPerBuffer) override;
    BOOL WINAPI StopDDC1() override;
    BOOL WINAPI StartDDC1Playback(uint32_t SamplesPerBuffer, uint32_t BitsPerSample) override;
    BOOL WINAPI PauseDDC1Playback() override;
    BOOL WINAPI ResumeDDC1Playback() override;
    BOOL WINAPI SetDDC1Frequency(uint32_t Frequency) override;
    BOOL WINAPI GetDDC1Frequency(uint32_t* Frequency) override;
    BOOL WINAPI GetDDC2(uint32_t* Type, DDCInfo* Info) override;
    BOOL WINAPI StartDDC2(uint32_t SamplesPerBuffer) override;
    BOOL WINAPI StopDDC2() override;
    BOOL WINAPI SetDDC2Frequency(int32_t Frequency) override;
    BOOL WINAPI GetDDC2Frequency(int32_t* Frequency) override;
    BOOL WINAPI SetDDC2NoiseBlanker(BOOL Enabled) override;
    BOOL WINAPI GetDDC2NoiseBlanker(BOOL* Enabled) override;
    BOOL WINAPI SetDDC2NoiseBlankerThreshold(double Threshold) override;
    BOOL WINAPI GetDDC2NoiseBlankerThreshold(double* Threshold) override;
    BOOL WINAPI GetDDC2NoiseBlankerExcessValue(double* Value) override;
    BOOL WINAPI GetSignalLevel(float* Peak, float* RMS) override;
    BOOL WINAPI SetAGC(BOOL Enabled) override;
    BOOL WINAPI GetAGC(BOOL* Enabled) override;
    BOOL WINAPI SetAGCParams(double AttackTime, double DecayTime, double ReferenceLevel) override;
    BOOL WINAPI GetAGCParams(double* AttackTime, double* DecayTime,
                             double* ReferenceLevel) override;
    BOOL WINAPI SetMaxAGCGain(double MaxGain) override;
    BOOL WINAPI GetMaxAGCGain(double* MaxGain) override;
    BOOL WINAPI SetGain(double Gain) override;
    BOOL WINAPI GetGain(double* Gain) override;
    BOOL WINAPI GetCurrentGain(double* CurrentGain) override;
    BOOL WINAPI SetNotchFilter(uint32_t Index, BOOL Enabled) override;
    BOOL WINAPI GetNotchFilter(uint32_t Index, BOOL* Enabled) override;
    BOOL WINAPI SetNotchFilterFrequency(uint32_t Index, int32_t Frequency) override;
    BOOL WINAPI GetNotchFilterFrequency(uint32_t Index, int32_t* Frequency) override;
    BOOL WINAPI SetNotchFilterBandwidth(uint32_t Index, uint32_t Bandwidth) override;
    BOOL WINAPI GetNotchFilterBandwidth(uint32_t Index, uint32_t* Bandwidth) override;
    BOOL WINAPI SetNotchFilterLength(uint32_t Index, uint32_t Length) override;
    BOOL WINAPI GetNotchFilterLength(uint32_t Index, uint32_t* Length) override;
    BOOL WINAPI SetDemodulatorMode(uint32_t Mode) override;
    BOOL WINAPI GetDemodulatorMode(uint32_t* Mode) override;
    BOOL WINAPI SetDemodulatorFrequency(int32_t Frequency) override;
    BOOL WINAPI GetDemodulatorFrequency(int32_t* Frequency) override;
    BOOL WINAPI SetDemodulatorFilterBandwidth(uint32_t Bandwidth) override;
    BOOL WINAPI GetDemodulatorFilterBandwidth(uint32_t* Bandwidth) override;
    BOOL WINAPI SetDemodulatorFilterShift(int32_t Shift) override;
    BOOL WINAPI GetDemodulatorFilterShift(int32_t* Shift) override;
    BOOL WINAPI SetDemodulatorFilterLength(uint32_t Length) override;
    BOOL WINAPI GetDemodulatorFilterLength(uint32_t* Length) override;
    BOOL WINAPI SetDemodulatorParam(uint32_t Code, void* Buffer, uint32_t Size) override;
    BOOL WINAPI GetDemodulatorParam(uint32_t Code, void* Buffer, uint32_t Size) override;
    BOOL WINAPI GetDemodulatorState(uint32_t Code, void* Buffer, uint32_t Size) override;
    BOOL WINAPI StartAudio(uint32_t SamplesPerBuffer) override;
    BOOL WINAPI StopAudio() override;
    BOOL WINAPI SetAudioFilter(BOOL Enabled) override;
    BOOL WINAPI GetAudioFilter(BOOL* Enabled) override;
    BOOL WINAPI SetAudioFilterParams(uint32_t LowCutoff, uint32_t HighCutoff,
                                     double DeEmphasis) override;
    BOOL WINAPI GetAudioFilterParams(uint32_t* LowCutoff, uint32_t* HighCutoff,
                                     double* DeEmphasis) override;
    BOOL WINAPI SetAudioFilterLength(uint32_t Length) override;
    BOOL WINAPI GetAudioFilterLength(uint32_t* Length) override;
    BOOL WINAPI SetAudioGain(double Gain) override;
    BOOL WINAPI GetAudioGain(double* Gain) override;
    BOOL WINAPI SetVolume(uint8_t Volume) override;
    BOOL WINAPI GetVolume(uint8_t* Volume) override;
    BOOL WINAPI SetMute(BOOL Mute) override;
    BOOL WINAPI GetMute(BOOL* Mute) override;
    BOOL WINAPI GetCalibrationCurve(uint32_t CenterFrequency, uint32_t Span, float* Values,
                                    uint32_t Count) override;
    BOOL WINAPI SetFrequency(uint32_t Frequency) override;
    BOOL WINAPI GetFrequency(uint32_t* Frequency) override;
    BOOL WINAPI InitADC() override;
    BOOL WINAPI DisableADCOscillator() override;
    BOOL WINAPI DisableADCFrequencyReference() override;
    BOOL WINAPI IsADCClockPresent() override;
    BOOL WINAPI IsADCSamplingClockLocked() override;
    BOOL WINAPI OpenCOMPort(uint32_t BaudRate) override;
    BOOL WINAPI CloseCOMPort() override;
    BOOL WINAPI IsCOMPortOpened() override;
    BOOL WINAPI ReadFromCOMPort(void* Buffer, uint32_t Size, uint32_t* BytesRead) override;
    BOOL WINAPI WriteToCOMPort(void* Buffer, uint32_t Size) override;
    BOOL WINAPI SetCOMPortTimeout(uint32_t Timeout) override;

    // ---- DDC1 in two halves, for coherent sets and the diagnostic object ----
    BOOL PrepareDDC1(uint32_t samplesPerBuffer);
    BOOL RunDDC1();
    BOOL SetDDC1Phase(double degrees);
    BOOL GetDDC1Phase(double* degrees);

    // ---- Entries of the transport's stream threads and the playback thread ----
    void OnStreamData(uint32_t hardwareChannel, void* data, uint32_t sampleCount) override;
    void OnStreamFloatData(float* pairs, uint32_t sampleCount) override;
    void ProcessDDC1Block(void* data, uint32_t sampleCount);

    // ---- DDC1 playback ----
    static unsigned __stdcall PlaybackThreadProc(void* device);

    // ---- DDC2: its threads and the chain of each block ----
    static unsigned __stdcall DecimationThreadProc(void* channel);
    static unsigned __stdcall ProcessingThreadProc(void* channel);
    // The whole chain for one DDC2 block: the DDC2 callback, the IF chain, the processed-DDC2
    // callback, then the demodulator and the audio stage with their callbacks. Called with
    // nothing locked.
    void ProcessDDC2Block(CChannel* channel, float* block, uint32_t sampleCount);
    // Shift, resampling and re-blocking of one DDC1 block of the decimation thread.
    void DecimateDDC1Block(CChannel* channel, DDCBlock* block);

    // ---- DDC2 without its threads, for tests and benchmarks ----
    // Sets DDC2 up as a start of DDC1 and DDC2 would (mode 0 for DDC1 types 0 to 5, else
    // software resampling, as in playback), without DDC1, threads or transport streams: the
    // caller hands converted DDC1 blocks to the channel (CChannel::TakeDDC1Block) or DDC2
    // blocks to ProcessDDC2Block itself, and PumpDDC2 runs what the DDC2 threads would do with
    // the blocks that are ready. StopDDC2 ends it.
    BOOL StartDDC2Unthreaded(uint32_t ddc1SamplesPerBuffer, uint32_t ddc2SamplesPerBuffer);
    void PumpDDC2();

    // ---- Channels fed by the DDC1 block entry (the DDC2 start and stop) ----
    BOOL AddActiveChannel(CChannel* channel);
    void RemoveActiveChannel(CChannel* channel);

    // ---- Coherent sets and the diagnostic object ----
    BOOL SetCoherentMode(uint32_t mode);
    BOOL GetCoherentMode(uint32_t* mode);
    void ArmSync();
    void FireSync();
    HANDLE GetDriverHandle();

    // ---- Retune follow-up and the signal-level scale ----
    // After a change that moves the combined frequency of a channel.
    void RetuneFollowUp(CChannel* channel);
    void RetuneFollowUpAll();
    void RefreshLevelScale(CChannel* channel);
    BOOL RefreshLevelScales();

    CChannel& Channel() { return m_channel; }
    CDriver* Driver() const { return m_driver; }
    bool IsDDC1Running() const { return m_ddc1Running; }
    // Samples per DDC1 block of the running (or last) stream.
    uint32_t DDC1SamplesPerBuffer() const { return m_samplesPerBuffer; }
    // The DDC1 centre as last sent to the transport, folded below 50 MHz.
    uint32_t DDC1FrequencySent() const { return m_ddc1Frequency; }
    const DDC2MixerTable& MixerTable() const { return m_mixerTable; }
    const DDCInfo& DDC2Info() const { return m_ddc2Info; }

protected:
    // Creates the transport for a device path, or the simulated receiver's for NULL; NULL
    // with the last error set when that fails.
    virtual CDriver* CreateTransport(const char* devicePath);

private:
    // The transport of the first listed receiver whose transport can be created; NULL with
    // last error 2 when none can.
    CDriver* CreateFirstListedTransport();

    // DDC1 types from this one up run on the wideband hardware channel 0.
    static constexpr uint32_t kFirstWidebandType = 19;

    // Last error 6 and false when closed.
    bool RequireOpen() const;
    // Last error 170 and true when called from one of this receiver's own callbacks.
    bool RefuseFromOwnCallback() const;
    // The bit of the transport's ADC status word, leaving the last error as it was.
    BOOL ADCStatusBit(uint16_t bit) const;

    void ResetDefaults();
    // A DDC type and its row into the destinations that are not NULL.
    BOOL ReportDDCType(uint32_t type, const DDCInfo& info, uint32_t* Type, DDCInfo* Info) const;
    // The DDC1 centre mirrored back into the second Nyquist zone when tuned there.
    uint32_t ReportedDDC1Frequency() const;
    BOOL AllocateDDC1Buffers(uint32_t samplesPerBuffer);
    // Undoes a start that failed after its buffers were allocated; FALSE with `error`.
    BOOL AbandonStart(DWORD error);
    void ReleaseDDC1Buffers();
    void PrepareDDC2ForStart();
    // DDC2 made from DDC1 in software: at the DDC1 rate for the types that share their DDC2
    // type, else resampled; the DDC2 oscillator shifts by the DDC2 offset.
    void UseSoftwareDDC2();
    void DeliverDDC1Callback(void* data, uint32_t sampleCount);

    // DDC2 start and stop.
    bool ValidDDC2BlockSize(uint32_t samplesPerBuffer) const;
    BOOL AllocateDDC2(uint32_t ddc1SamplesPerBuffer, uint32_t samplesPerBuffer);
    DWORD StartDDC2Threads();
    // Created suspended, raised above normal priority and resumed; 0 or the runtime's error.
    DWORD StartAboveNormalThread(unsigned(__stdcall* procedure)(void*), void* argument,
                                 HANDLE* thread);
    DWORD StartSecondStream();
    // Ends a start that failed after its buffers were allocated: FALSE with `error`.
    BOOL AbandonDDC2Start(DWORD error);
    void StopDDC2Threads();
    void SetDDC2Running(bool running);
    void JoinDDC2Thread(HANDLE* thread);
    void ResetLevelsAndDemodulator();
    void DecimationThreadBody(CChannel* channel);
    void ProcessingThreadBody(CChannel* channel);
    // DDC1 playback.
    enum class PlaybackRequest { More, Last, NoCallback };
    static constexpr uint32_t kPlaybackBuffers = 2;
    DWORD StartPlaybackThread(uint32_t samplesPerBuffer, uint32_t bitsPerSample);
    void StopPlayback();
    void ReleasePlayback();
    void PlaybackThreadBody();
    PlaybackRequest RequestPlaybackBlock(void* buffer, uint32_t samples, uint32_t bits);

    // A change of the channel's settings that moves the IF oscillators (for StoreLocked).
    auto ReplanOscillators() {
        return [this] { m_channel.UpdateOscillators(); };
    }

    std::atomic<LONG> m_refCount{1};
    CDriver* m_driver = nullptr;
    std::atomic<IK317DeviceCallback*> m_callback{nullptr};
    ReaderWriterLock m_callbackLock;
    BOOL m_power = FALSE;
    bool m_ddc1Running = false;
    bool m_ddc1Playback = false;
    uint32_t m_ddc1Type = 0;
    DDCInfo m_ddc1Info{};
    uint32_t m_ddc1Frequency = 0;
    double m_ddc1Phase = 0.0;
    uint32_t m_ddc1TypeCount = 0;
    uint32_t m_hardwareChannel = 1;
    uint32_t m_samplesPerBuffer = 0;
    PageBuffer m_floatBuffer;
    double m_exactDDC1Rate = 0.0;
    // Playback: the flags that its thread reads, its events, thread and buffers. The lock
    // orders pause and resume against each other and against the end of playback.
    std::atomic<bool> m_playbackPaused{false};
    std::atomic<uint32_t> m_playbackPauses{0}; // pauses so far
    std::atomic<bool> m_playbackStopRequest{false};
    HANDLE m_playbackStopEvent = nullptr;
    HANDLE m_playbackResumeEvent = nullptr;
    HANDLE m_playbackThread = nullptr;
    PageBuffer m_playbackBuffers[kPlaybackBuffers];
    CRITICAL_SECTION m_playbackLock;
    uint32_t m_ddc2Type = 0;
    DDCInfo m_ddc2Info{};
    DDC2MixerTable m_mixerTable;
    std::vector<CChannel*> m_activeChannels;
    CRITICAL_SECTION m_activeChannelsLock;
    CChannel m_channel;
    std::atomic<uint32_t> m_comPortTimeout{5000}; // ms; kept across Open
};
