// Public interface of the K317API library: the records exchanged with applications and the
// object interfaces of a receiver. Usable from C and C++.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> // char16_t
#endif

#pragma pack(push, 1)

// One receiver as the application lists, chooses and opens it.
typedef struct DeviceInfo {
    char DevicePath[260];   // device interface path; all zero for the simulated receiver
    uint8_t Interface;      // 1 on a USB 3 connection
    char SerialNumber[9];   // NUL-terminated, at most 8 characters
    uint16_t VersionB;      // DeviceConfig bytes 3..4
    uint16_t VersionA;      // DeviceConfig bytes 1..2
    uint8_t ReservedByte;   // always 0
    uint32_t ReservedWord;  // always 1
    uint32_t DDC1TypeCount; // 33 when Interface is non-zero, else 24
} DeviceInfo;

// The identity block that the driver returns.
typedef struct DeviceConfig {
    uint8_t Interface; // 1 when the device's USB specification has major version 3
    uint16_t VersionA;
    uint16_t VersionB;
    uint16_t CalibrationCount;   // CalibrationEntry records stored in the receiver
    uint16_t CalibrationVersion; // the table is used only when this is 0x100
    char SerialNumber[9];        // the last byte is always 0
} DeviceConfig;

// One DDC type: complex samples per second, usable bandwidth in Hz, bits per I or Q component.
typedef struct DDCInfo {
    uint32_t SampleRate;
    uint32_t Bandwidth;
    uint32_t BitsPerSample;
} DDCInfo;

// One point of a receiver's calibration table.
typedef struct CalibrationEntry {
    uint32_t Frequency; // Hz
    int16_t Value;      // 0.01 dB
    uint16_t Reserved;  // 0
} CalibrationEntry;

// The DRM decoder's status as GetDemodulatorState code 5 returns it (8,740 bytes, no gaps;
// strings are NUL-terminated UTF-16). All zeros while the decoder reports no valid status. The
// fields mean what the decoder gives them; the library copies them by position, hence the
// positional names.
typedef struct DRMStatusWService {
    uint8_t Byte;
    char16_t Texts[4][256];
    double Reals[4];
} DRMStatusWService;

typedef struct DRMStatusWEntry {
    uint32_t Present; // 1 when the entry is filled, else the whole entry is zero
    uint8_t Kind;
    uint32_t Flag;  // 0 or 1
    uint32_t Value; // 0 unless Kind is 0, 1 or 2
} DRMStatusWEntry;

typedef struct DRMStatusW {
    uint32_t Valid; // 1 = valid
    uint32_t Words[4];
    uint16_t Short1;
    uint16_t Short2;
    uint32_t Long;
    double Real;
    uint8_t Byte1;
    uint16_t Short3;
    uint16_t Short4;
    uint8_t Byte2;
    double Reals[4];
    char16_t Text[145];
    DRMStatusWService Services[4];
    DRMStatusWEntry Entries[4];
} DRMStatusW;

#pragma pack(pop)

// Byte layouts, checked at compile time in C and C++ alike.
#ifdef __cplusplus
#define K317_STATIC_ASSERT(condition) static_assert(condition, #condition)
#else
#define K317_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif
K317_STATIC_ASSERT(sizeof(DeviceInfo) == 283);
K317_STATIC_ASSERT(offsetof(DeviceInfo, Interface) == 260);
K317_STATIC_ASSERT(offsetof(DeviceInfo, SerialNumber) == 261);
K317_STATIC_ASSERT(offsetof(DeviceInfo, VersionB) == 270);
K317_STATIC_ASSERT(offsetof(DeviceInfo, VersionA) == 272);
K317_STATIC_ASSERT(offsetof(DeviceInfo, ReservedByte) == 274);
K317_STATIC_ASSERT(offsetof(DeviceInfo, ReservedWord) == 275);
K317_STATIC_ASSERT(offsetof(DeviceInfo, DDC1TypeCount) == 279);

K317_STATIC_ASSERT(sizeof(DeviceConfig) == 18);
K317_STATIC_ASSERT(offsetof(DeviceConfig, VersionA) == 1);
K317_STATIC_ASSERT(offsetof(DeviceConfig, VersionB) == 3);
K317_STATIC_ASSERT(offsetof(DeviceConfig, CalibrationCount) == 5);
K317_STATIC_ASSERT(offsetof(DeviceConfig, CalibrationVersion) == 7);
K317_STATIC_ASSERT(offsetof(DeviceConfig, SerialNumber) == 9);

K317_STATIC_ASSERT(sizeof(DDCInfo) == 12);
K317_STATIC_ASSERT(offsetof(DDCInfo, Bandwidth) == 4);
K317_STATIC_ASSERT(offsetof(DDCInfo, BitsPerSample) == 8);

K317_STATIC_ASSERT(sizeof(CalibrationEntry) == 8);
K317_STATIC_ASSERT(offsetof(CalibrationEntry, Value) == 4);

K317_STATIC_ASSERT(sizeof(DRMStatusWService) == 2081);
K317_STATIC_ASSERT(offsetof(DRMStatusWService, Texts) == 1);
K317_STATIC_ASSERT(offsetof(DRMStatusWService, Reals) == 2049);
K317_STATIC_ASSERT(sizeof(DRMStatusWEntry) == 13);
K317_STATIC_ASSERT(offsetof(DRMStatusWEntry, Kind) == 4);
K317_STATIC_ASSERT(offsetof(DRMStatusWEntry, Flag) == 5);
K317_STATIC_ASSERT(offsetof(DRMStatusWEntry, Value) == 9);
K317_STATIC_ASSERT(sizeof(DRMStatusW) == 8740);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Short1) == 20);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Long) == 24);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Real) == 28);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Byte1) == 36);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Short3) == 37);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Short4) == 39);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Byte2) == 41);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Reals) == 42);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Text) == 74);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Services) == 364);
K317_STATIC_ASSERT(offsetof(DRMStatusW, Entries) == 8688);

// ---- Object interfaces ----
// Each interface is a table of operations whose first argument is the interface pointer. C++
// sees an abstract struct (no virtual destructor, so its table holds exactly these slots in
// this order); C sees the same table as a struct of function pointers behind lpVtbl.

#ifdef __cplusplus
struct IK317Device;
#else
typedef struct IK317Device IK317Device;
typedef struct IK317DeviceCallback IK317DeviceCallback;
#endif

// Open's argument that picks the first listed receiver that opens. 32-bit builds passed
// 0xFFFFFFFF; with native pointers it is the all-ones pointer.
#define K317_FIRST_AVAILABLE_DEVICE ((const DeviceInfo*)(intptr_t)-1)

// Outgoing interface of a receiver. Every call runs with the receiver's callback lock held
// shared; the buffers belong to the library and are valid only during the call. A callback
// must not stop, power off or close its own receiver (those operations then fail with 170).
#ifdef __cplusplus
struct IK317DeviceCallback {
    // Raw DDC1 block: interleaved I/Q integers of BitsPerSample (16 or 32) bits per component.
    virtual void WINAPI DDC1StreamCallback(IK317Device* Device, void* Buffer,
                                           uint32_t NumberOfSamples, uint32_t BitsPerSample) = 0;
    // Fills a playback block; FALSE marks it as the last one (it is still played).
    virtual BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device* Device, void* Buffer,
                                                   uint32_t NumberOfSamples,
                                                   uint32_t BitsPerSample) = 0;
    // I/Q float pairs entering the IF chain.
    virtual void WINAPI DDC2StreamCallback(IK317Device* Device, float* Buffer,
                                           uint32_t NumberOfSamples) = 0;
    // I/Q float pairs after the IF chain, with the block's signal level.
    virtual void WINAPI DDC2PreprocessedStreamCallback(IK317Device* Device, float* Buffer,
                                                       uint32_t NumberOfSamples,
                                                       float SignalLevelPeak,
                                                       float SignalLevelRMS) = 0;
    // Mono 48 kHz audio; Type 0 after the gain, 1 after the audio filter, 2 after mute/volume.
    virtual void WINAPI AudioStreamCallback(IK317Device* Device, uint32_t Type, float* Buffer,
                                            uint32_t NumberOfSamples) = 0;
};
#else
typedef struct IK317DeviceCallbackVtbl {
    void(WINAPI* DDC1StreamCallback)(IK317DeviceCallback* This, IK317Device* Device, void* Buffer,
                                     uint32_t NumberOfSamples, uint32_t BitsPerSample);
    BOOL(WINAPI* DDC1PlaybackStreamCallback)
    (IK317DeviceCallback* This, IK317Device* Device, void* Buffer, uint32_t NumberOfSamples,
     uint32_t BitsPerSample);
    void(WINAPI* DDC2StreamCallback)(IK317DeviceCallback* This, IK317Device* Device, float* Buffer,
                                     uint32_t NumberOfSamples);
    void(WINAPI* DDC2PreprocessedStreamCallback)(IK317DeviceCallback* This, IK317Device* Device,
                                                 float* Buffer, uint32_t NumberOfSamples,
                                                 float SignalLevelPeak, float SignalLevelRMS);
    void(WINAPI* AudioStreamCallback)(IK317DeviceCallback* This, IK317Device* Device, uint32_t Type,
                                      float* Buffer, uint32_t NumberOfSamples);
} IK317DeviceCallbackVtbl;
struct IK317DeviceCallback {
    const IK317DeviceCallbackVtbl* lpVtbl;
};
#endif

// The receiver object. Every operation except AddRef, Release, Open, Close, IsOpen,
// SetCallback and GetCallback fails with 6 while the receiver is not open; BOOL results leave
// the reason of a failure in the calling thread's last-error code.
#ifdef __cplusplus
struct IK317Device {
    virtual LONG WINAPI AddRef() = 0;
    virtual LONG WINAPI Release() = 0;
    virtual BOOL WINAPI Open(const DeviceInfo* Info) = 0;
    virtual BOOL WINAPI Close() = 0;
    virtual BOOL WINAPI IsOpen() = 0;
    virtual BOOL WINAPI IsDeviceConnected() = 0;
    virtual BOOL WINAPI SetCallback(IK317DeviceCallback* Callback) = 0;
    virtual IK317DeviceCallback* WINAPI GetCallback() = 0;
    virtual BOOL WINAPI GetDeviceInfo(void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI SetPower(BOOL Power) = 0;
    virtual BOOL WINAPI GetPower(BOOL* Power) = 0;
    virtual BOOL WINAPI SetInverted(BOOL Inverted) = 0;
    virtual BOOL WINAPI GetInverted(BOOL* Inverted) = 0;
    virtual BOOL WINAPI GetDDCInfo(uint32_t Type, DDCInfo* Info) = 0;
    virtual BOOL WINAPI GetDDC1Count(uint32_t* Count) = 0;
    virtual BOOL WINAPI SetDDC1(uint32_t Type) = 0;
    virtual BOOL WINAPI GetDDC1(uint32_t* Type, DDCInfo* Info) = 0;
    virtual BOOL WINAPI StartDDC1(uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI StopDDC1() = 0;
    virtual BOOL WINAPI StartDDC1Playback(uint32_t SamplesPerBuffer, uint32_t BitsPerSample) = 0;
    virtual BOOL WINAPI PauseDDC1Playback() = 0;
    virtual BOOL WINAPI ResumeDDC1Playback() = 0;
    virtual BOOL WINAPI SetDDC1Frequency(uint32_t Frequency) = 0;
    virtual BOOL WINAPI GetDDC1Frequency(uint32_t* Frequency) = 0;
    virtual BOOL WINAPI GetDDC2(uint32_t* Type, DDCInfo* Info) = 0;
    virtual BOOL WINAPI StartDDC2(uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI StopDDC2() = 0;
    virtual BOOL WINAPI SetDDC2Frequency(int32_t Frequency) = 0;
    virtual BOOL WINAPI GetDDC2Frequency(int32_t* Frequency) = 0;
    virtual BOOL WINAPI SetDDC2NoiseBlanker(BOOL Enabled) = 0;
    virtual BOOL WINAPI GetDDC2NoiseBlanker(BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetDDC2NoiseBlankerThreshold(double Threshold) = 0;
    virtual BOOL WINAPI GetDDC2NoiseBlankerThreshold(double* Threshold) = 0;
    virtual BOOL WINAPI GetDDC2NoiseBlankerExcessValue(double* Value) = 0;
    virtual BOOL WINAPI GetSignalLevel(float* Peak, float* RMS) = 0;
    virtual BOOL WINAPI SetAGC(BOOL Enabled) = 0;
    virtual BOOL WINAPI GetAGC(BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetAGCParams(double AttackTime, double DecayTime,
                                     double ReferenceLevel) = 0;
    virtual BOOL WINAPI GetAGCParams(double* AttackTime, double* DecayTime,
                                     double* ReferenceLevel) = 0;
    virtual BOOL WINAPI SetMaxAGCGain(double MaxGain) = 0;
    virtual BOOL WINAPI GetMaxAGCGain(double* MaxGain) = 0;
    virtual BOOL WINAPI SetGain(double Gain) = 0;
    virtual BOOL WINAPI GetGain(double* Gain) = 0;
    virtual BOOL WINAPI GetCurrentGain(double* CurrentGain) = 0;
    virtual BOOL WINAPI SetNotchFilter(uint32_t Index, BOOL Enabled) = 0;
    virtual BOOL WINAPI GetNotchFilter(uint32_t Index, BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetNotchFilterFrequency(uint32_t Index, int32_t Frequency) = 0;
    virtual BOOL WINAPI GetNotchFilterFrequency(uint32_t Index, int32_t* Frequency) = 0;
    virtual BOOL WINAPI SetNotchFilterBandwidth(uint32_t Index, uint32_t Bandwidth) = 0;
    virtual BOOL WINAPI GetNotchFilterBandwidth(uint32_t Index, uint32_t* Bandwidth) = 0;
    virtual BOOL WINAPI SetNotchFilterLength(uint32_t Index, uint32_t Length) = 0;
    virtual BOOL WINAPI GetNotchFilterLength(uint32_t Index, uint32_t* Length) = 0;
    virtual BOOL WINAPI SetDemodulatorMode(uint32_t Mode) = 0;
    virtual BOOL WINAPI GetDemodulatorMode(uint32_t* Mode) = 0;
    virtual BOOL WINAPI SetDemodulatorFrequency(int32_t Frequency) = 0;
    virtual BOOL WINAPI GetDemodulatorFrequency(int32_t* Frequency) = 0;
    virtual BOOL WINAPI SetDemodulatorFilterBandwidth(uint32_t Bandwidth) = 0;
    virtual BOOL WINAPI GetDemodulatorFilterBandwidth(uint32_t* Bandwidth) = 0;
    virtual BOOL WINAPI SetDemodulatorFilterShift(int32_t Shift) = 0;
    virtual BOOL WINAPI GetDemodulatorFilterShift(int32_t* Shift) = 0;
    virtual BOOL WINAPI SetDemodulatorFilterLength(uint32_t Length) = 0;
    virtual BOOL WINAPI GetDemodulatorFilterLength(uint32_t* Length) = 0;
    virtual BOOL WINAPI SetDemodulatorParam(uint32_t Code, void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI GetDemodulatorParam(uint32_t Code, void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI GetDemodulatorState(uint32_t Code, void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI StartAudio(uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI StopAudio() = 0;
    virtual BOOL WINAPI SetAudioFilter(BOOL Enabled) = 0;
    virtual BOOL WINAPI GetAudioFilter(BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetAudioFilterParams(uint32_t LowCutoff, uint32_t HighCutoff,
                                             double DeEmphasis) = 0;
    virtual BOOL WINAPI GetAudioFilterParams(uint32_t* LowCutoff, uint32_t* HighCutoff,
                                             double* DeEmphasis) = 0;
    virtual BOOL WINAPI SetAudioFilterLength(uint32_t Length) = 0;
    virtual BOOL WINAPI GetAudioFilterLength(uint32_t* Length) = 0;
    virtual BOOL WINAPI SetAudioGain(double Gain) = 0;
    virtual BOOL WINAPI GetAudioGain(double* Gain) = 0;
    virtual BOOL WINAPI SetVolume(uint8_t Volume) = 0;
    virtual BOOL WINAPI GetVolume(uint8_t* Volume) = 0;
    virtual BOOL WINAPI SetMute(BOOL Mute) = 0;
    virtual BOOL WINAPI GetMute(BOOL* Mute) = 0;
    virtual BOOL WINAPI GetCalibrationCurve(uint32_t CenterFrequency, uint32_t Span, float* Values,
                                            uint32_t Count) = 0;
    virtual BOOL WINAPI SetFrequency(uint32_t Frequency) = 0;
    virtual BOOL WINAPI GetFrequency(uint32_t* Frequency) = 0;
    virtual BOOL WINAPI InitADC() = 0;
    virtual BOOL WINAPI DisableADCOscillator() = 0;
    virtual BOOL WINAPI DisableADCFrequencyReference() = 0;
    virtual BOOL WINAPI IsADCClockPresent() = 0;
    virtual BOOL WINAPI IsADCSamplingClockLocked() = 0;
    virtual BOOL WINAPI OpenCOMPort(uint32_t BaudRate) = 0;
    virtual BOOL WINAPI CloseCOMPort() = 0;
    virtual BOOL WINAPI IsCOMPortOpened() = 0;
    virtual BOOL WINAPI ReadFromCOMPort(void* Buffer, uint32_t Size, uint32_t* BytesRead) = 0;
    virtual BOOL WINAPI WriteToCOMPort(void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI SetCOMPortTimeout(uint32_t Timeout) = 0;
};
#else
typedef struct IK317DeviceVtbl {
    LONG(WINAPI* AddRef)(IK317Device* This);
    LONG(WINAPI* Release)(IK317Device* This);
    BOOL(WINAPI* Open)(IK317Device* This, const DeviceInfo* Info);
    BOOL(WINAPI* Close)(IK317Device* This);
    BOOL(WINAPI* IsOpen)(IK317Device* This);
    BOOL(WINAPI* IsDeviceConnected)(IK317Device* This);
    BOOL(WINAPI* SetCallback)(IK317Device* This, IK317DeviceCallback* Callback);
    IK317DeviceCallback*(WINAPI* GetCallback)(IK317Device* This);
    BOOL(WINAPI* GetDeviceInfo)(IK317Device* This, void* Buffer, uint32_t Size);
    BOOL(WINAPI* SetPower)(IK317Device* This, BOOL Power);
    BOOL(WINAPI* GetPower)(IK317Device* This, BOOL* Power);
    BOOL(WINAPI* SetInverted)(IK317Device* This, BOOL Inverted);
    BOOL(WINAPI* GetInverted)(IK317Device* This, BOOL* Inverted);
    BOOL(WINAPI* GetDDCInfo)(IK317Device* This, uint32_t Type, DDCInfo* Info);
    BOOL(WINAPI* GetDDC1Count)(IK317Device* This, uint32_t* Count);
    BOOL(WINAPI* SetDDC1)(IK317Device* This, uint32_t Type);
    BOOL(WINAPI* GetDDC1)(IK317Device* This, uint32_t* Type, DDCInfo* Info);
    BOOL(WINAPI* StartDDC1)(IK317Device* This, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* StopDDC1)(IK317Device* This);
    BOOL(WINAPI* StartDDC1Playback)
    (IK317Device* This, uint32_t SamplesPerBuffer, uint32_t BitsPerSample);
    BOOL(WINAPI* PauseDDC1Playback)(IK317Device* This);
    BOOL(WINAPI* ResumeDDC1Playback)(IK317Device* This);
    BOOL(WINAPI* SetDDC1Frequency)(IK317Device* This, uint32_t Frequency);
    BOOL(WINAPI* GetDDC1Frequency)(IK317Device* This, uint32_t* Frequency);
    BOOL(WINAPI* GetDDC2)(IK317Device* This, uint32_t* Type, DDCInfo* Info);
    BOOL(WINAPI* StartDDC2)(IK317Device* This, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* StopDDC2)(IK317Device* This);
    BOOL(WINAPI* SetDDC2Frequency)(IK317Device* This, int32_t Frequency);
    BOOL(WINAPI* GetDDC2Frequency)(IK317Device* This, int32_t* Frequency);
    BOOL(WINAPI* SetDDC2NoiseBlanker)(IK317Device* This, BOOL Enabled);
    BOOL(WINAPI* GetDDC2NoiseBlanker)(IK317Device* This, BOOL* Enabled);
    BOOL(WINAPI* SetDDC2NoiseBlankerThreshold)(IK317Device* This, double Threshold);
    BOOL(WINAPI* GetDDC2NoiseBlankerThreshold)(IK317Device* This, double* Threshold);
    BOOL(WINAPI* GetDDC2NoiseBlankerExcessValue)(IK317Device* This, double* Value);
    BOOL(WINAPI* GetSignalLevel)(IK317Device* This, float* Peak, float* RMS);
    BOOL(WINAPI* SetAGC)(IK317Device* This, BOOL Enabled);
    BOOL(WINAPI* GetAGC)(IK317Device* This, BOOL* Enabled);
    BOOL(WINAPI* SetAGCParams)
    (IK317Device* This, double AttackTime, double DecayTime, double ReferenceLevel);
    BOOL(WINAPI* GetAGCParams)
    (IK317Device* This, double* AttackTime, double* DecayTime, double* ReferenceLevel);
    BOOL(WINAPI* SetMaxAGCGain)(IK317Device* This, double MaxGain);
    BOOL(WINAPI* GetMaxAGCGain)(IK317Device* This, double* MaxGain);
    BOOL(WINAPI* SetGain)(IK317Device* This, double Gain);
    BOOL(WINAPI* GetGain)(IK317Device* This, double* Gain);
    BOOL(WINAPI* GetCurrentGain)(IK317Device* This, double* CurrentGain);
    BOOL(WINAPI* SetNotchFilter)(IK317Device* This, uint32_t Index, BOOL Enabled);
    BOOL(WINAPI* GetNotchFilter)(IK317Device* This, uint32_t Index, BOOL* Enabled);
    BOOL(WINAPI* SetNotchFilterFrequency)(IK317Device* This, uint32_t Index, int32_t Frequency);
    BOOL(WINAPI* GetNotchFilterFrequency)(IK317Device* This, uint32_t Index, int32_t* Frequency);
    BOOL(WINAPI* SetNotchFilterBandwidth)(IK317Device* This, uint32_t Index, uint32_t Bandwidth);
    BOOL(WINAPI* GetNotchFilterBandwidth)(IK317Device* This, uint32_t Index, uint32_t* Bandwidth);
    BOOL(WINAPI* SetNotchFilterLength)(IK317Device* This, uint32_t Index, uint32_t Length);
    BOOL(WINAPI* GetNotchFilterLength)(IK317Device* This, uint32_t Index, uint32_t* Length);
    BOOL(WINAPI* SetDemodulatorMode)(IK317Device* This, uint32_t Mode);
    BOOL(WINAPI* GetDemodulatorMode)(IK317Device* This, uint32_t* Mode);
    BOOL(WINAPI* SetDemodulatorFrequency)(IK317Device* This, int32_t Frequency);
    BOOL(WINAPI* GetDemodulatorFrequency)(IK317Device* This, int32_t* Frequency);
    BOOL(WINAPI* SetDemodulatorFilterBandwidth)(IK317Device* This, uint32_t Bandwidth);
    BOOL(WINAPI* GetDemodulatorFilterBandwidth)(IK317Device* This, uint32_t* Bandwidth);
    BOOL(WINAPI* SetDemodulatorFilterShift)(IK317Device* This, int32_t Shift);
    BOOL(WINAPI* GetDemodulatorFilterShift)(IK317Device* This, int32_t* Shift);
    BOOL(WINAPI* SetDemodulatorFilterLength)(IK317Device* This, uint32_t Length);
    BOOL(WINAPI* GetDemodulatorFilterLength)(IK317Device* This, uint32_t* Length);
    BOOL(WINAPI* SetDemodulatorParam)
    (IK317Device* This, uint32_t Code, void* Buffer, uint32_t Size);
    BOOL(WINAPI* GetDemodulatorParam)
    (IK317Device* This, uint32_t Code, void* Buffer, uint32_t Size);
    BOOL(WINAPI* GetDemodulatorState)
    (IK317Device* This, uint32_t Code, void* Buffer, uint32_t Size);
    BOOL(WINAPI* StartAudio)(IK317Device* This, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* StopAudio)(IK317Device* This);
    BOOL(WINAPI* SetAudioFilter)(IK317Device* This, BOOL Enabled);
    BOOL(WINAPI* GetAudioFilter)(IK317Device* This, BOOL* Enabled);
    BOOL(WINAPI* SetAudioFilterParams)
    (IK317Device* This, uint32_t LowCutoff, uint32_t HighCutoff, double DeEmphasis);
    BOOL(WINAPI* GetAudioFilterParams)
    (IK317Device* This, uint32_t* LowCutoff, uint32_t* HighCutoff, double* DeEmphasis);
    BOOL(WINAPI* SetAudioFilterLength)(IK317Device* This, uint32_t Length);
    BOOL(WINAPI* GetAudioFilterLength)(IK317Device* This, uint32_t* Length);
    BOOL(WINAPI* SetAudioGain)(IK317Device* This, double Gain);
    BOOL(WINAPI* GetAudioGain)(IK317Device* This, double* Gain);
    BOOL(WINAPI* SetVolume)(IK317Device* This, uint8_t Volume);
    BOOL(WINAPI* GetVolume)(IK317Device* This, uint8_t* Volume);
    BOOL(WINAPI* SetMute)(IK317Device* This, BOOL Mute);
    BOOL(WINAPI* GetMute)(IK317Device* This, BOOL* Mute);
    BOOL(WINAPI* GetCalibrationCurve)
    (IK317Device* This, uint32_t CenterFrequency, uint32_t Span, float* Values, uint32_t Count);
    BOOL(WINAPI* SetFrequency)(IK317Device* This, uint32_t Frequency);
    BOOL(WINAPI* GetFrequency)(IK317Device* This, uint32_t* Frequency);
    BOOL(WINAPI* InitADC)(IK317Device* This);
    BOOL(WINAPI* DisableADCOscillator)(IK317Device* This);
    BOOL(WINAPI* DisableADCFrequencyReference)(IK317Device* This);
    BOOL(WINAPI* IsADCClockPresent)(IK317Device* This);
    BOOL(WINAPI* IsADCSamplingClockLocked)(IK317Device* This);
    BOOL(WINAPI* OpenCOMPort)(IK317Device* This, uint32_t BaudRate);
    BOOL(WINAPI* CloseCOMPort)(IK317Device* This);
    BOOL(WINAPI* IsCOMPortOpened)(IK317Device* This);
    BOOL(WINAPI* ReadFromCOMPort)
    (IK317Device* This, void* Buffer, uint32_t Size, uint32_t* BytesRead);
    BOOL(WINAPI* WriteToCOMPort)(IK317Device* This, void* Buffer, uint32_t Size);
    BOOL(WINAPI* SetCOMPortTimeout)(IK317Device* This, uint32_t Timeout);
} IK317DeviceVtbl;
struct IK317Device {
    const IK317DeviceVtbl* lpVtbl;
};
#endif

// ---- Diagnostic object ----

#ifndef __cplusplus
typedef struct IK317DeviceDebug IK317DeviceDebug;
typedef struct IK317DeviceDebugCallback IK317DeviceDebugCallback;
#endif

// Receives the blocks of the diagnostic object's raw pipe streams, on the stream's reader
// thread, with the object's debug lock held shared. Device is the diagnostic object's own
// receiver side; the buffer belongs to the stream and is valid only during the call. A
// callback must not stop or start streams, replace the callback, attach another receiver or
// give the object back: those calls fail there with 170 (StopStream does nothing).
#ifdef __cplusplus
struct IK317DeviceDebugCallback {
    virtual void WINAPI PipeStreamCallback(IK317Device* Device, uint32_t Pipe, void* Buffer,
                                           uint32_t BytesReceived) = 0;
};
#else
typedef struct IK317DeviceDebugCallbackVtbl {
    void(WINAPI* PipeStreamCallback)(IK317DeviceDebugCallback* This, IK317Device* Device,
                                     uint32_t Pipe, void* Buffer, uint32_t BytesReceived);
} IK317DeviceDebugCallbackVtbl;
struct IK317DeviceDebugCallback {
    const IK317DeviceDebugCallbackVtbl* lpVtbl;
};
#endif

// Diagnosis of one attached receiver object: raw transfers and streams on its three bulk pipes,
// its status mode, the two halves of the DDC1 start, the synchronisation line, the first
// Nyquist zone bit, the ADC status word, the serial-port queue counts, and a C header file of
// the library's built-in calibration table. The operations that reach the receiver fail with
// 6 while none is attached or the attached one is not open (those without a BOOL result then
// do nothing and return 0). BOOL results leave the reason of a failure in the calling thread's
// last-error code, except the raw transfers, which report only TRUE or FALSE.
#ifdef __cplusplus
struct IK317DeviceDebug {
    // Takes a reference on a receiver object (releasing the previous one) after stopping every
    // pipe stream; NULL only detaches. Any other object: 1629, and nothing stays attached.
    virtual BOOL WINAPI AttachDevice(IK317Device* Device) = 0;
    // The attached receiver or NULL, without a reference added.
    virtual BOOL WINAPI GetDevice(IK317Device** Device) = 0;
    virtual BOOL WINAPI SetCallback(IK317DeviceDebugCallback* Callback) = 0;
    // Pipe 0..2, a buffer and a size above 0, else 87.
    virtual BOOL WINAPI WritePipe(uint32_t Pipe, void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI ReadPipe(uint32_t Pipe, void* Buffer, uint32_t Size) = 0;
    // Keeps Count reads of Size bytes (at least 1024) queued on the pipe; a streaming pipe is
    // restarted. A read that fails ends the stream's reads; it stays started until stopped.
    virtual BOOL WINAPI StartStream(uint32_t Pipe, uint32_t Count, uint32_t Size) = 0;
    virtual void WINAPI StopStream(uint32_t Pipe) = 0;
    // Counters[i]: the bytes pipe i received since the last call. Size in bytes, at least 24.
    virtual BOOL WINAPI GetStreamCounters(uint64_t* Counters, uint32_t Size) = 0;
    // Mode 0..2 of the receiver's status byte.
    virtual BOOL WINAPI SetStatusMode(uint32_t Mode) = 0;
    virtual BOOL WINAPI PrepareDDC1(uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI RunDDC1() = 0;
    virtual void WINAPI ArmSync() = 0;
    virtual void WINAPI FireSync() = 0;
    virtual uint16_t WINAPI GetADCStatus() = 0;
    // 1 sets, 0 clears the first-zone bit of the ADC control word (87 otherwise; 170 when the
    // ADC stays busy) and writes the word.
    virtual BOOL WINAPI SetFirstNyquistZone(uint8_t FirstZone) = 0;
    virtual uint32_t WINAPI GetCOMPortRxWaiting() = 0;
    virtual uint32_t WINAPI GetCOMPortTxWaiting() = 0;
    // Writes the file Path (created or replaced; CR LF line ends): 110 when it cannot be
    // opened, 29 when a write fails (what was written stays).
    virtual BOOL WINAPI WriteCalibrationHeader(const char* Path) = 0;
    // Gives the object back: the count it shares with its receiver side drops by one, and at 0
    // the attached receiver is released and the object deleted.
    virtual LONG WINAPI Release() = 0;
};
#else
typedef struct IK317DeviceDebugVtbl {
    BOOL(WINAPI* AttachDevice)(IK317DeviceDebug* This, IK317Device* Device);
    BOOL(WINAPI* GetDevice)(IK317DeviceDebug* This, IK317Device** Device);
    BOOL(WINAPI* SetCallback)(IK317DeviceDebug* This, IK317DeviceDebugCallback* Callback);
    BOOL(WINAPI* WritePipe)(IK317DeviceDebug* This, uint32_t Pipe, void* Buffer, uint32_t Size);
    BOOL(WINAPI* ReadPipe)(IK317DeviceDebug* This, uint32_t Pipe, void* Buffer, uint32_t Size);
    BOOL(WINAPI* StartStream)(IK317DeviceDebug* This, uint32_t Pipe, uint32_t Count, uint32_t Size);
    void(WINAPI* StopStream)(IK317DeviceDebug* This, uint32_t Pipe);
    BOOL(WINAPI* GetStreamCounters)(IK317DeviceDebug* This, uint64_t* Counters, uint32_t Size);
    BOOL(WINAPI* SetStatusMode)(IK317DeviceDebug* This, uint32_t Mode);
    BOOL(WINAPI* PrepareDDC1)(IK317DeviceDebug* This, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* RunDDC1)(IK317DeviceDebug* This);
    void(WINAPI* ArmSync)(IK317DeviceDebug* This);
    void(WINAPI* FireSync)(IK317DeviceDebug* This);
    uint16_t(WINAPI* GetADCStatus)(IK317DeviceDebug* This);
    BOOL(WINAPI* SetFirstNyquistZone)(IK317DeviceDebug* This, uint8_t FirstZone);
    uint32_t(WINAPI* GetCOMPortRxWaiting)(IK317DeviceDebug* This);
    uint32_t(WINAPI* GetCOMPortTxWaiting)(IK317DeviceDebug* This);
    BOOL(WINAPI* WriteCalibrationHeader)(IK317DeviceDebug* This, const char* Path);
    LONG(WINAPI* Release)(IK317DeviceDebug* This);
} IK317DeviceDebugVtbl;
struct IK317DeviceDebug {
    const IK317DeviceDebugVtbl* lpVtbl;
};
#endif

// Lists the receivers that are present and free (Release deletes it at a count of 0). A new
// enumerator has already listed them once.
#ifdef __cplusplus
struct IK317DeviceEnumerator {
    virtual ULONG WINAPI AddRef() = 0;
    virtual ULONG WINAPI Release() = 0;
    // Lists again: each present receiver that opens exclusively, runs the library's driver
    // version (a message box reports a mismatch) and identifies itself. TRUE also with none.
    virtual BOOL WINAPI Enumerate() = 0;
    virtual uint32_t WINAPI GetCount() = 0;
    // Copies record Index; Size must be exactly sizeof(DeviceInfo) (283), else 87.
    virtual BOOL WINAPI GetDeviceInfo(uint32_t Index, void* Buffer, uint32_t Size) = 0;
};
#else
typedef struct IK317DeviceEnumerator IK317DeviceEnumerator;
typedef struct IK317DeviceEnumeratorVtbl {
    ULONG(WINAPI* AddRef)(IK317DeviceEnumerator* This);
    ULONG(WINAPI* Release)(IK317DeviceEnumerator* This);
    BOOL(WINAPI* Enumerate)(IK317DeviceEnumerator* This);
    uint32_t(WINAPI* GetCount)(IK317DeviceEnumerator* This);
    BOOL(WINAPI* GetDeviceInfo)
    (IK317DeviceEnumerator* This, uint32_t Index, void* Buffer, uint32_t Size);
} IK317DeviceEnumeratorVtbl;
struct IK317DeviceEnumerator {
    const IK317DeviceEnumeratorVtbl* lpVtbl;
};
#endif

// ---- Coherent receiver sets ----
// Receivers that share a synchronisation line run as one set: they start and retune at one
// trigger, and one callback per block carries the DDC1 blocks of all members.

#ifdef __cplusplus
struct ICohK317DeviceSet;
#else
typedef struct ICohK317DeviceSet ICohK317DeviceSet;
typedef struct ICohK317DeviceSetCallback ICohK317DeviceSetCallback;
typedef struct ICohK317DeviceSetEnumerator ICohK317DeviceSetEnumerator;
#endif

// The set's Open argument that opens the first set that discovery finds (0xFFFFFFFF, as
// 32-bit builds passed it, is accepted too).
#define K317_FIRST_DEVICE_SET K317_FIRST_AVAILABLE_DEVICE

// Finds by experiment which receivers share a synchronisation line: every receiver present and
// free is opened, powered and armed, then each fires the line in turn and the others say
// whether they saw it. Each set lists its members' records, member 0 the one that fired. A new
// enumerator has already run the discovery once; Release deletes it at a count of 0.
#ifdef __cplusplus
struct ICohK317DeviceSetEnumerator {
    virtual ULONG WINAPI AddRef() = 0;
    virtual ULONG WINAPI Release() = 0;
    // Runs the discovery again, replacing the previous result. TRUE also when nothing is found.
    virtual BOOL WINAPI Enumerate() = 0;
    virtual uint32_t WINAPI GetCount() = 0;
    // Copies the records of set SetIndex (283 bytes each). *Count gives the room in records
    // and receives the member count; too little room fails with 122 before Buffer is looked at.
    virtual BOOL WINAPI GetDeviceSetInfo(uint32_t SetIndex, void* Buffer, uint32_t* Count) = 0;
};
#else
typedef struct ICohK317DeviceSetEnumeratorVtbl {
    ULONG(WINAPI* AddRef)(ICohK317DeviceSetEnumerator* This);
    ULONG(WINAPI* Release)(ICohK317DeviceSetEnumerator* This);
    BOOL(WINAPI* Enumerate)(ICohK317DeviceSetEnumerator* This);
    uint32_t(WINAPI* GetCount)(ICohK317DeviceSetEnumerator* This);
    BOOL(WINAPI* GetDeviceSetInfo)
    (ICohK317DeviceSetEnumerator* This, uint32_t SetIndex, void* Buffer, uint32_t* Count);
} ICohK317DeviceSetEnumeratorVtbl;
struct ICohK317DeviceSetEnumerator {
    const ICohK317DeviceSetEnumeratorVtbl* lpVtbl;
};
#endif

// Outgoing interface of a coherent set. DDC1 arrives once per block period with one block per
// member, on the thread of the member whose block came last; the other streams carry one
// member each. Buffers belong to the library and are valid only during the call. A callback
// must not open, close, power off, start or stop its own set, nor replace its callback: those
// calls fail there with 170.
#ifdef __cplusplus
struct ICohK317DeviceSetCallback {
    // Buffers[i] is member i's block: interleaved I/Q integers of BitsPerSample bits each.
    virtual void WINAPI DDC1StreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceCount,
                                           void** Buffers, uint32_t NumberOfSamples,
                                           uint32_t BitsPerSample) = 0;
    virtual void WINAPI DDC2StreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceIndex,
                                           float* Buffer, uint32_t NumberOfSamples) = 0;
    virtual void WINAPI DDC2PreprocessedStreamCallback(ICohK317DeviceSet* DeviceSet,
                                                       uint32_t DeviceIndex, float* Buffer,
                                                       uint32_t NumberOfSamples,
                                                       float SignalLevelPeak,
                                                       float SignalLevelRMS) = 0;
    virtual void WINAPI AudioStreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceIndex,
                                            uint32_t Type, float* Buffer,
                                            uint32_t NumberOfSamples) = 0;
};
#else
typedef struct ICohK317DeviceSetCallbackVtbl {
    void(WINAPI* DDC1StreamCallback)(ICohK317DeviceSetCallback* This, ICohK317DeviceSet* DeviceSet,
                                     uint32_t DeviceCount, void** Buffers, uint32_t NumberOfSamples,
                                     uint32_t BitsPerSample);
    void(WINAPI* DDC2StreamCallback)(ICohK317DeviceSetCallback* This, ICohK317DeviceSet* DeviceSet,
                                     uint32_t DeviceIndex, float* Buffer, uint32_t NumberOfSamples);
    void(WINAPI* DDC2PreprocessedStreamCallback)(ICohK317DeviceSetCallback* This,
                                                 ICohK317DeviceSet* DeviceSet, uint32_t DeviceIndex,
                                                 float* Buffer, uint32_t NumberOfSamples,
                                                 float SignalLevelPeak, float SignalLevelRMS);
    void(WINAPI* AudioStreamCallback)(ICohK317DeviceSetCallback* This, ICohK317DeviceSet* DeviceSet,
                                      uint32_t DeviceIndex, uint32_t Type, float* Buffer,
                                      uint32_t NumberOfSamples);
} ICohK317DeviceSetCallbackVtbl;
struct ICohK317DeviceSetCallback {
    const ICohK317DeviceSetCallbackVtbl* lpVtbl;
};
#endif

// A coherent set of at most 16 receivers given by their records (or every member of the first
// set found). Power, DDC1 type, DDC1 frequency, inversion and the DDC1 stream are set-wide;
// everything from DDC2 on is per member, named by DeviceIndex (87 when out of range). Every
// operation but AddRef, Release, Open, Close, IsOpen, GetDeviceCount, SetCallback and
// GetCallback fails with 6 while the set has no members. Release deletes it at a count of 0.
#ifdef __cplusplus
struct ICohK317DeviceSet {
    virtual ULONG WINAPI AddRef() = 0;
    virtual ULONG WINAPI Release() = 0;
    // Records NULL: Count simulated members; K317_FIRST_DEVICE_SET: the first set found;
    // otherwise Count records. Members are all opened or none is; they are left unpowered.
    virtual BOOL WINAPI Open(const DeviceInfo* Records, uint32_t Count) = 0;
    virtual BOOL WINAPI Close() = 0;
    virtual BOOL WINAPI IsOpen() = 0;
    virtual BOOL WINAPI GetDeviceCount(uint32_t* Count) = 0;
    virtual BOOL WINAPI IsDeviceConnected() = 0;
    // Once it returns, no call of the replaced callback is running.
    virtual BOOL WINAPI SetCallback(ICohK317DeviceSetCallback* Callback) = 0;
    virtual ICohK317DeviceSetCallback* WINAPI GetCallback() = 0;
    virtual BOOL WINAPI GetDeviceInfo(uint32_t DeviceIndex, void* Buffer) = 0;
    // *Count gives the room in records and receives the member count (122 when too small).
    virtual BOOL WINAPI GetDeviceInfos(void* Buffer, uint32_t* Count) = 0;
    // Powers the members in parallel; a failure leaves every member off.
    virtual BOOL WINAPI SetPower(BOOL Power) = 0;
    virtual BOOL WINAPI GetPower(BOOL* Power) = 0;
    virtual BOOL WINAPI SetInverted(BOOL Inverted) = 0;
    virtual BOOL WINAPI GetInverted(BOOL* Inverted) = 0;
    virtual BOOL WINAPI GetDDCInfo(uint32_t Type, DDCInfo* Info) = 0;
    virtual BOOL WINAPI GetDDC1Count(uint32_t* Count) = 0;
    virtual BOOL WINAPI SetDDC1(uint32_t Type) = 0;
    virtual BOOL WINAPI GetDDC1(uint32_t* Type, DDCInfo* Info) = 0;
    virtual BOOL WINAPI StartDDC1(uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI StopDDC1() = 0;
    virtual BOOL WINAPI SetDDC1Frequency(uint32_t Frequency) = 0;
    virtual BOOL WINAPI GetDDC1Frequency(uint32_t* Frequency) = 0;
    virtual BOOL WINAPI SetDDC1Phase(uint32_t DeviceIndex, double Phase) = 0;
    virtual BOOL WINAPI GetDDC1Phase(uint32_t DeviceIndex, double* Phase) = 0;
    virtual BOOL WINAPI GetDDC2(uint32_t* Type, DDCInfo* Info) = 0;
    // Per member: the receiver operation of the same name (IK317Device).
    virtual BOOL WINAPI StartDDC2(uint32_t DeviceIndex, uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI StopDDC2(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI SetDDC2Frequency(uint32_t DeviceIndex, int32_t Frequency) = 0;
    virtual BOOL WINAPI GetDDC2Frequency(uint32_t DeviceIndex, int32_t* Frequency) = 0;
    virtual BOOL WINAPI SetDDC2NoiseBlanker(uint32_t DeviceIndex, BOOL Enabled) = 0;
    virtual BOOL WINAPI GetDDC2NoiseBlanker(uint32_t DeviceIndex, BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetDDC2NoiseBlankerThreshold(uint32_t DeviceIndex, double Threshold) = 0;
    virtual BOOL WINAPI GetDDC2NoiseBlankerThreshold(uint32_t DeviceIndex, double* Threshold) = 0;
    virtual BOOL WINAPI GetDDC2NoiseBlankerExcessValue(uint32_t DeviceIndex, double* Value) = 0;
    virtual BOOL WINAPI GetSignalLevel(uint32_t DeviceIndex, float* Peak, float* RMS) = 0;
    virtual BOOL WINAPI SetAGC(uint32_t DeviceIndex, BOOL Enabled) = 0;
    virtual BOOL WINAPI GetAGC(uint32_t DeviceIndex, BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetAGCParams(uint32_t DeviceIndex, double AttackTime, double DecayTime,
                                     double ReferenceLevel) = 0;
    virtual BOOL WINAPI GetAGCParams(uint32_t DeviceIndex, double* AttackTime, double* DecayTime,
                                     double* ReferenceLevel) = 0;
    virtual BOOL WINAPI SetMaxAGCGain(uint32_t DeviceIndex, double MaxGain) = 0;
    virtual BOOL WINAPI GetMaxAGCGain(uint32_t DeviceIndex, double* MaxGain) = 0;
    virtual BOOL WINAPI SetGain(uint32_t DeviceIndex, double Gain) = 0;
    virtual BOOL WINAPI GetGain(uint32_t DeviceIndex, double* Gain) = 0;
    virtual BOOL WINAPI GetCurrentGain(uint32_t DeviceIndex, double* CurrentGain) = 0;
    virtual BOOL WINAPI SetNotchFilter(uint32_t DeviceIndex, uint32_t Index, BOOL Enabled) = 0;
    virtual BOOL WINAPI GetNotchFilter(uint32_t DeviceIndex, uint32_t Index, BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetNotchFilterFrequency(uint32_t DeviceIndex, uint32_t Index,
                                                int32_t Frequency) = 0;
    virtual BOOL WINAPI GetNotchFilterFrequency(uint32_t DeviceIndex, uint32_t Index,
                                                int32_t* Frequency) = 0;
    virtual BOOL WINAPI SetNotchFilterBandwidth(uint32_t DeviceIndex, uint32_t Index,
                                                uint32_t Bandwidth) = 0;
    virtual BOOL WINAPI GetNotchFilterBandwidth(uint32_t DeviceIndex, uint32_t Index,
                                                uint32_t* Bandwidth) = 0;
    virtual BOOL WINAPI SetNotchFilterLength(uint32_t DeviceIndex, uint32_t Index,
                                             uint32_t Length) = 0;
    virtual BOOL WINAPI GetNotchFilterLength(uint32_t DeviceIndex, uint32_t Index,
                                             uint32_t* Length) = 0;
    virtual BOOL WINAPI SetDemodulatorMode(uint32_t DeviceIndex, uint32_t Mode) = 0;
    virtual BOOL WINAPI GetDemodulatorMode(uint32_t DeviceIndex, uint32_t* Mode) = 0;
    virtual BOOL WINAPI SetDemodulatorFrequency(uint32_t DeviceIndex, int32_t Frequency) = 0;
    virtual BOOL WINAPI GetDemodulatorFrequency(uint32_t DeviceIndex, int32_t* Frequency) = 0;
    virtual BOOL WINAPI SetDemodulatorFilterBandwidth(uint32_t DeviceIndex, uint32_t Bandwidth) = 0;
    virtual BOOL WINAPI GetDemodulatorFilterBandwidth(uint32_t DeviceIndex,
                                                      uint32_t* Bandwidth) = 0;
    virtual BOOL WINAPI SetDemodulatorFilterShift(uint32_t DeviceIndex, int32_t Shift) = 0;
    virtual BOOL WINAPI GetDemodulatorFilterShift(uint32_t DeviceIndex, int32_t* Shift) = 0;
    virtual BOOL WINAPI SetDemodulatorFilterLength(uint32_t DeviceIndex, uint32_t Length) = 0;
    virtual BOOL WINAPI GetDemodulatorFilterLength(uint32_t DeviceIndex, uint32_t* Length) = 0;
    virtual BOOL WINAPI SetDemodulatorParam(uint32_t DeviceIndex, uint32_t Code, void* Buffer,
                                            uint32_t Size) = 0;
    virtual BOOL WINAPI GetDemodulatorParam(uint32_t DeviceIndex, uint32_t Code, void* Buffer,
                                            uint32_t Size) = 0;
    virtual BOOL WINAPI GetDemodulatorState(uint32_t DeviceIndex, uint32_t Code, void* Buffer,
                                            uint32_t Size) = 0;
    virtual BOOL WINAPI StartAudio(uint32_t DeviceIndex, uint32_t SamplesPerBuffer) = 0;
    virtual BOOL WINAPI StopAudio(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI SetAudioFilter(uint32_t DeviceIndex, BOOL Enabled) = 0;
    virtual BOOL WINAPI GetAudioFilter(uint32_t DeviceIndex, BOOL* Enabled) = 0;
    virtual BOOL WINAPI SetAudioFilterParams(uint32_t DeviceIndex, uint32_t LowCutoff,
                                             uint32_t HighCutoff, double DeEmphasis) = 0;
    virtual BOOL WINAPI GetAudioFilterParams(uint32_t DeviceIndex, uint32_t* LowCutoff,
                                             uint32_t* HighCutoff, double* DeEmphasis) = 0;
    virtual BOOL WINAPI SetAudioFilterLength(uint32_t DeviceIndex, uint32_t Length) = 0;
    virtual BOOL WINAPI GetAudioFilterLength(uint32_t DeviceIndex, uint32_t* Length) = 0;
    virtual BOOL WINAPI SetAudioGain(uint32_t DeviceIndex, double Gain) = 0;
    virtual BOOL WINAPI GetAudioGain(uint32_t DeviceIndex, double* Gain) = 0;
    virtual BOOL WINAPI SetVolume(uint32_t DeviceIndex, uint8_t Volume) = 0;
    virtual BOOL WINAPI GetVolume(uint32_t DeviceIndex, uint8_t* Volume) = 0;
    virtual BOOL WINAPI SetMute(uint32_t DeviceIndex, BOOL Mute) = 0;
    virtual BOOL WINAPI GetMute(uint32_t DeviceIndex, BOOL* Mute) = 0;
    virtual BOOL WINAPI GetCalibrationCurve(uint32_t DeviceIndex, uint32_t CenterFrequency,
                                            uint32_t Span, float* Values, uint32_t Count) = 0;
    virtual BOOL WINAPI InitADC(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI DisableADCOscillator(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI DisableADCFrequencyReference(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI IsADCClockPresent(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI IsADCSamplingClockLocked(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI OpenCOMPort(uint32_t DeviceIndex, uint32_t BaudRate) = 0;
    virtual BOOL WINAPI CloseCOMPort(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI IsCOMPortOpened(uint32_t DeviceIndex) = 0;
    virtual BOOL WINAPI ReadFromCOMPort(uint32_t DeviceIndex, void* Buffer, uint32_t Size,
                                        uint32_t* BytesRead) = 0;
    virtual BOOL WINAPI WriteToCOMPort(uint32_t DeviceIndex, void* Buffer, uint32_t Size) = 0;
    virtual BOOL WINAPI SetCOMPortTimeout(uint32_t DeviceIndex, uint32_t Timeout) = 0;
};
#else
typedef struct ICohK317DeviceSetVtbl {
    ULONG(WINAPI* AddRef)(ICohK317DeviceSet* This);
    ULONG(WINAPI* Release)(ICohK317DeviceSet* This);
    BOOL(WINAPI* Open)(ICohK317DeviceSet* This, const DeviceInfo* Records, uint32_t Count);
    BOOL(WINAPI* Close)(ICohK317DeviceSet* This);
    BOOL(WINAPI* IsOpen)(ICohK317DeviceSet* This);
    BOOL(WINAPI* GetDeviceCount)(ICohK317DeviceSet* This, uint32_t* Count);
    BOOL(WINAPI* IsDeviceConnected)(ICohK317DeviceSet* This);
    BOOL(WINAPI* SetCallback)(ICohK317DeviceSet* This, ICohK317DeviceSetCallback* Callback);
    ICohK317DeviceSetCallback*(WINAPI* GetCallback)(ICohK317DeviceSet* This);
    BOOL(WINAPI* GetDeviceInfo)(ICohK317DeviceSet* This, uint32_t DeviceIndex, void* Buffer);
    BOOL(WINAPI* GetDeviceInfos)(ICohK317DeviceSet* This, void* Buffer, uint32_t* Count);
    BOOL(WINAPI* SetPower)(ICohK317DeviceSet* This, BOOL Power);
    BOOL(WINAPI* GetPower)(ICohK317DeviceSet* This, BOOL* Power);
    BOOL(WINAPI* SetInverted)(ICohK317DeviceSet* This, BOOL Inverted);
    BOOL(WINAPI* GetInverted)(ICohK317DeviceSet* This, BOOL* Inverted);
    BOOL(WINAPI* GetDDCInfo)(ICohK317DeviceSet* This, uint32_t Type, DDCInfo* Info);
    BOOL(WINAPI* GetDDC1Count)(ICohK317DeviceSet* This, uint32_t* Count);
    BOOL(WINAPI* SetDDC1)(ICohK317DeviceSet* This, uint32_t Type);
    BOOL(WINAPI* GetDDC1)(ICohK317DeviceSet* This, uint32_t* Type, DDCInfo* Info);
    BOOL(WINAPI* StartDDC1)(ICohK317DeviceSet* This, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* StopDDC1)(ICohK317DeviceSet* This);
    BOOL(WINAPI* SetDDC1Frequency)(ICohK317DeviceSet* This, uint32_t Frequency);
    BOOL(WINAPI* GetDDC1Frequency)(ICohK317DeviceSet* This, uint32_t* Frequency);
    BOOL(WINAPI* SetDDC1Phase)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double Phase);
    BOOL(WINAPI* GetDDC1Phase)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double* Phase);
    BOOL(WINAPI* GetDDC2)(ICohK317DeviceSet* This, uint32_t* Type, DDCInfo* Info);
    BOOL(WINAPI* StartDDC2)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* StopDDC2)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* SetDDC2Frequency)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, int32_t Frequency);
    BOOL(WINAPI* GetDDC2Frequency)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, int32_t* Frequency);
    BOOL(WINAPI* SetDDC2NoiseBlanker)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL Enabled);
    BOOL(WINAPI* GetDDC2NoiseBlanker)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL* Enabled);
    BOOL(WINAPI* SetDDC2NoiseBlankerThreshold)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, double Threshold);
    BOOL(WINAPI* GetDDC2NoiseBlankerThreshold)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, double* Threshold);
    BOOL(WINAPI* GetDDC2NoiseBlankerExcessValue)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, double* Value);
    BOOL(WINAPI* GetSignalLevel)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, float* Peak, float* RMS);
    BOOL(WINAPI* SetAGC)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL Enabled);
    BOOL(WINAPI* GetAGC)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL* Enabled);
    BOOL(WINAPI* SetAGCParams)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, double AttackTime, double DecayTime,
     double ReferenceLevel);
    BOOL(WINAPI* GetAGCParams)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, double* AttackTime, double* DecayTime,
     double* ReferenceLevel);
    BOOL(WINAPI* SetMaxAGCGain)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double MaxGain);
    BOOL(WINAPI* GetMaxAGCGain)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double* MaxGain);
    BOOL(WINAPI* SetGain)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double Gain);
    BOOL(WINAPI* GetGain)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double* Gain);
    BOOL(WINAPI* GetCurrentGain)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, double* CurrentGain);
    BOOL(WINAPI* SetNotchFilter)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, BOOL Enabled);
    BOOL(WINAPI* GetNotchFilter)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, BOOL* Enabled);
    BOOL(WINAPI* SetNotchFilterFrequency)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, int32_t Frequency);
    BOOL(WINAPI* GetNotchFilterFrequency)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, int32_t* Frequency);
    BOOL(WINAPI* SetNotchFilterBandwidth)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, uint32_t Bandwidth);
    BOOL(WINAPI* GetNotchFilterBandwidth)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, uint32_t* Bandwidth);
    BOOL(WINAPI* SetNotchFilterLength)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, uint32_t Length);
    BOOL(WINAPI* GetNotchFilterLength)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Index, uint32_t* Length);
    BOOL(WINAPI* SetDemodulatorMode)(ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Mode);
    BOOL(WINAPI* GetDemodulatorMode)(ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t* Mode);
    BOOL(WINAPI* SetDemodulatorFrequency)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, int32_t Frequency);
    BOOL(WINAPI* GetDemodulatorFrequency)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, int32_t* Frequency);
    BOOL(WINAPI* SetDemodulatorFilterBandwidth)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Bandwidth);
    BOOL(WINAPI* GetDemodulatorFilterBandwidth)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t* Bandwidth);
    BOOL(WINAPI* SetDemodulatorFilterShift)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, int32_t Shift);
    BOOL(WINAPI* GetDemodulatorFilterShift)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, int32_t* Shift);
    BOOL(WINAPI* SetDemodulatorFilterLength)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Length);
    BOOL(WINAPI* GetDemodulatorFilterLength)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t* Length);
    BOOL(WINAPI* SetDemodulatorParam)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Code, void* Buffer, uint32_t Size);
    BOOL(WINAPI* GetDemodulatorParam)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Code, void* Buffer, uint32_t Size);
    BOOL(WINAPI* GetDemodulatorState)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Code, void* Buffer, uint32_t Size);
    BOOL(WINAPI* StartAudio)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t SamplesPerBuffer);
    BOOL(WINAPI* StopAudio)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* SetAudioFilter)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL Enabled);
    BOOL(WINAPI* GetAudioFilter)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL* Enabled);
    BOOL(WINAPI* SetAudioFilterParams)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t LowCutoff, uint32_t HighCutoff,
     double DeEmphasis);
    BOOL(WINAPI* GetAudioFilterParams)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t* LowCutoff, uint32_t* HighCutoff,
     double* DeEmphasis);
    BOOL(WINAPI* SetAudioFilterLength)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Length);
    BOOL(WINAPI* GetAudioFilterLength)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t* Length);
    BOOL(WINAPI* SetAudioGain)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double Gain);
    BOOL(WINAPI* GetAudioGain)(ICohK317DeviceSet* This, uint32_t DeviceIndex, double* Gain);
    BOOL(WINAPI* SetVolume)(ICohK317DeviceSet* This, uint32_t DeviceIndex, uint8_t Volume);
    BOOL(WINAPI* GetVolume)(ICohK317DeviceSet* This, uint32_t DeviceIndex, uint8_t* Volume);
    BOOL(WINAPI* SetMute)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL Mute);
    BOOL(WINAPI* GetMute)(ICohK317DeviceSet* This, uint32_t DeviceIndex, BOOL* Mute);
    BOOL(WINAPI* GetCalibrationCurve)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t CenterFrequency, uint32_t Span,
     float* Values, uint32_t Count);
    BOOL(WINAPI* InitADC)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* DisableADCOscillator)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* DisableADCFrequencyReference)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* IsADCClockPresent)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* IsADCSamplingClockLocked)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* OpenCOMPort)(ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t BaudRate);
    BOOL(WINAPI* CloseCOMPort)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* IsCOMPortOpened)(ICohK317DeviceSet* This, uint32_t DeviceIndex);
    BOOL(WINAPI* ReadFromCOMPort)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, void* Buffer, uint32_t Size,
     uint32_t* BytesRead);
    BOOL(WINAPI* WriteToCOMPort)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, void* Buffer, uint32_t Size);
    BOOL(WINAPI* SetCOMPortTimeout)
    (ICohK317DeviceSet* This, uint32_t DeviceIndex, uint32_t Timeout);
} ICohK317DeviceSetVtbl;
struct ICohK317DeviceSet {
    const ICohK317DeviceSetVtbl* lpVtbl;
};
#endif

// ---- Flat interface: exported functions over receiver handles ----
//
// A receiver handle is 1024 to 1087. Every function returns a 32-bit value: non-zero for
// success and 0 for failure, except GetDeviceList and OpenDevice, which return 0xFFFFFFFF on
// failure. The reason is left in the calling thread's last-error code, which GetLastError of
// the platform library (linked with K317API) reads:
//     0 success                               2 nothing found or opened
//     4 too many receivers open               6 invalid handle, or receiver not open
//    14 out of memory                        20 no receiver with that serial number
//    21 not ready (powered off, or a stage the operation needs is not running)
//    30 serial-port read failure or time-out 87 invalid parameter
//   122 buffer too small                    170 busy (also: called from a callback where
//                                               the call would wait for the callback itself)
//  1200 unsupported device                 1359 FPGA image missing or of the wrong size
//  1629 wrong object type                  1784 wrong buffer size for a demodulator parameter
//  2001 driver and library versions differ  110, 29 calibration header file not opened/written
// Failing system calls and device requests pass their own codes on.

// The failure value of GetDeviceList and OpenDevice.
#define K317_INVALID_HANDLE 0xFFFFFFFFu

// OpenDevice's argument that opens the first receiver present that opens. 32-bit builds
// passed 0xFFFFFFFF; that value and the all-ones pointer are both accepted.
#define K317_FIRST_AVAILABLE_SERIAL ((const char*)(intptr_t)-1)

// The application's callback functions; each receives SetCallbacks' UserData last. They run
// on the library's stream threads; buffers are valid only during the call. A callback must
// not stop, power off or close its own receiver, and must not open or close receivers or
// replace its own receiver's callbacks: those calls fail there with 170.
typedef void(WINAPI* DDC1StreamCallbackFunction)(void* Buffer, uint32_t NumberOfSamples,
                                                 uint32_t BitsPerSample, DWORD_PTR UserData);
// Returns FALSE to end playback (the block just filled is still played).
typedef BOOL(WINAPI* DDC1PlaybackStreamCallbackFunction)(void* Buffer, uint32_t NumberOfSamples,
                                                         uint32_t BitsPerSample,
                                                         DWORD_PTR UserData);
typedef void(WINAPI* DDC2StreamCallbackFunction)(float* Buffer, uint32_t NumberOfSamples,
                                                 DWORD_PTR UserData);
typedef void(WINAPI* DDC2PreprocessedStreamCallbackFunction)(float* Buffer,
                                                             uint32_t NumberOfSamples,
                                                             float SignalLevelPeak,
                                                             float SignalLevelRMS,
                                                             DWORD_PTR UserData);
// Type 0 after the audio gain, 1 after the audio filter, 2 after mute and volume.
typedef void(WINAPI* AudioStreamCallbackFunction)(uint32_t Type, float* Buffer,
                                                  uint32_t NumberOfSamples, DWORD_PTR UserData);

typedef struct DeviceCallbacks {
    DDC1StreamCallbackFunction DDC1StreamCallback;
    DDC1PlaybackStreamCallbackFunction DDC1PlaybackStreamCallback; // none: zeros, then the end
    DDC2StreamCallbackFunction DDC2StreamCallback;
    DDC2PreprocessedStreamCallbackFunction DDC2PreprocessedStreamCallback;
    AudioStreamCallbackFunction AudioStreamCallback;
} DeviceCallbacks;

K317_EXTERN_C_BEGIN

// Copies the records of the receivers present, as many as fit in BufferSize bytes (283 each,
// back to back); returns how many it copied. (NULL, 0) returns 0.
uint32_t WINAPI GetDeviceList(void* Buffer, uint32_t BufferSize);
// NULL opens the simulated receiver, K317_FIRST_AVAILABLE_SERIAL the first receiver present
// that opens, anything else the receiver with that serial number (letter case aside).
uint32_t WINAPI OpenDevice(const char* SerialNumber);
// Powers the receiver off, which stops its streams, and closes it.
BOOL WINAPI CloseDevice(uint32_t hDevice);
// Replaces the callback functions (NULL clears all five) and UserData. When it returns, no
// replaced function is still running.
BOOL WINAPI SetCallbacks(uint32_t hDevice, const DeviceCallbacks* Callbacks, DWORD_PTR UserData);

// Each function below calls the receiver operation of the same name (IK317Device) with its
// arguments, and returns its result.
BOOL WINAPI IsDeviceConnected(uint32_t hDevice);
BOOL WINAPI GetDeviceInfo(uint32_t hDevice, void* Buffer, uint32_t Size);

// Power, spectrum inversion
BOOL WINAPI SetPower(uint32_t hDevice, BOOL Power);
BOOL WINAPI GetPower(uint32_t hDevice, BOOL* Power);
BOOL WINAPI SetInverted(uint32_t hDevice, BOOL Inverted);
BOOL WINAPI GetInverted(uint32_t hDevice, BOOL* Inverted);

// DDC types, DDC1 and its playback
BOOL WINAPI GetDDCInfo(uint32_t hDevice, uint32_t Type, DDCInfo* Info);
BOOL WINAPI GetDDC1Count(uint32_t hDevice, uint32_t* Count);
BOOL WINAPI SetDDC1(uint32_t hDevice, uint32_t Type);
BOOL WINAPI GetDDC1(uint32_t hDevice, uint32_t* Type, DDCInfo* Info);
BOOL WINAPI StartDDC1(uint32_t hDevice, uint32_t SamplesPerBuffer);
BOOL WINAPI StopDDC1(uint32_t hDevice);
BOOL WINAPI StartDDC1Playback(uint32_t hDevice, uint32_t SamplesPerBuffer, uint32_t BitsPerSample);
BOOL WINAPI PauseDDC1Playback(uint32_t hDevice);
BOOL WINAPI ResumeDDC1Playback(uint32_t hDevice);
BOOL WINAPI SetDDC1Frequency(uint32_t hDevice, uint32_t Frequency);
BOOL WINAPI GetDDC1Frequency(uint32_t hDevice, uint32_t* Frequency);

// DDC2
BOOL WINAPI GetDDC2(uint32_t hDevice, uint32_t* Type, DDCInfo* Info);
BOOL WINAPI StartDDC2(uint32_t hDevice, uint32_t SamplesPerBuffer);
BOOL WINAPI StopDDC2(uint32_t hDevice);
BOOL WINAPI SetDDC2Frequency(uint32_t hDevice, int32_t Frequency);
BOOL WINAPI GetDDC2Frequency(uint32_t hDevice, int32_t* Frequency);

// Noise blanker, signal level
BOOL WINAPI SetDDC2NoiseBlanker(uint32_t hDevice, BOOL Enabled);
BOOL WINAPI GetDDC2NoiseBlanker(uint32_t hDevice, BOOL* Enabled);
BOOL WINAPI SetDDC2NoiseBlankerThreshold(uint32_t hDevice, double Threshold);
BOOL WINAPI GetDDC2NoiseBlankerThreshold(uint32_t hDevice, double* Threshold);
BOOL WINAPI GetDDC2NoiseBlankerExcessValue(uint32_t hDevice, double* Value);
BOOL WINAPI GetSignalLevel(uint32_t hDevice, float* Peak, float* RMS);

// AGC and gain
BOOL WINAPI SetAGC(uint32_t hDevice, BOOL Enabled);
BOOL WINAPI GetAGC(uint32_t hDevice, BOOL* Enabled);
BOOL WINAPI SetAGCParams(uint32_t hDevice, double AttackTime, double DecayTime,
                         double ReferenceLevel);
BOOL WINAPI GetAGCParams(uint32_t hDevice, double* AttackTime, double* DecayTime,
                         double* ReferenceLevel);
BOOL WINAPI SetMaxAGCGain(uint32_t hDevice, double MaxGain);
BOOL WINAPI GetMaxAGCGain(uint32_t hDevice, double* MaxGain);
BOOL WINAPI SetGain(uint32_t hDevice, double Gain);
BOOL WINAPI GetGain(uint32_t hDevice, double* Gain);
BOOL WINAPI GetCurrentGain(uint32_t hDevice, double* CurrentGain);

// Notch filters 0 and 1
BOOL WINAPI SetNotchFilter(uint32_t hDevice, uint32_t Index, BOOL Enabled);
BOOL WINAPI GetNotchFilter(uint32_t hDevice, uint32_t Index, BOOL* Enabled);
BOOL WINAPI SetNotchFilterFrequency(uint32_t hDevice, uint32_t Index, int32_t Frequency);
BOOL WINAPI GetNotchFilterFrequency(uint32_t hDevice, uint32_t Index, int32_t* Frequency);
BOOL WINAPI SetNotchFilterBandwidth(uint32_t hDevice, uint32_t Index, uint32_t Bandwidth);
BOOL WINAPI GetNotchFilterBandwidth(uint32_t hDevice, uint32_t Index, uint32_t* Bandwidth);
BOOL WINAPI SetNotchFilterLength(uint32_t hDevice, uint32_t Index, uint32_t Length);
BOOL WINAPI GetNotchFilterLength(uint32_t hDevice, uint32_t Index, uint32_t* Length);

// Demodulator
BOOL WINAPI SetDemodulatorMode(uint32_t hDevice, uint32_t Mode);
BOOL WINAPI GetDemodulatorMode(uint32_t hDevice, uint32_t* Mode);
BOOL WINAPI SetDemodulatorFrequency(uint32_t hDevice, int32_t Frequency);
BOOL WINAPI GetDemodulatorFrequency(uint32_t hDevice, int32_t* Frequency);
BOOL WINAPI SetDemodulatorFilterBandwidth(uint32_t hDevice, uint32_t Bandwidth);
BOOL WINAPI GetDemodulatorFilterBandwidth(uint32_t hDevice, uint32_t* Bandwidth);
BOOL WINAPI SetDemodulatorFilterShift(uint32_t hDevice, int32_t Shift);
BOOL WINAPI GetDemodulatorFilterShift(uint32_t hDevice, int32_t* Shift);
BOOL WINAPI SetDemodulatorFilterLength(uint32_t hDevice, uint32_t Length);
BOOL WINAPI GetDemodulatorFilterLength(uint32_t hDevice, uint32_t* Length);
BOOL WINAPI SetDemodulatorParam(uint32_t hDevice, uint32_t Code, void* Buffer, uint32_t BufferSize);
BOOL WINAPI GetDemodulatorParam(uint32_t hDevice, uint32_t Code, void* Buffer, uint32_t BufferSize);
BOOL WINAPI GetDemodulatorState(uint32_t hDevice, uint32_t Code, void* Buffer, uint32_t BufferSize);

// Audio
BOOL WINAPI StartAudio(uint32_t hDevice, uint32_t SamplesPerBuffer);
BOOL WINAPI StopAudio(uint32_t hDevice);
BOOL WINAPI SetAudioFilter(uint32_t hDevice, BOOL Enabled);
BOOL WINAPI GetAudioFilter(uint32_t hDevice, BOOL* Enabled);
BOOL WINAPI SetAudioFilterParams(uint32_t hDevice, uint32_t LowCutoff, uint32_t HighCutoff,
                                 double DeEmphasis);
BOOL WINAPI GetAudioFilterParams(uint32_t hDevice, uint32_t* LowCutoff, uint32_t* HighCutoff,
                                 double* DeEmphasis);
BOOL WINAPI SetAudioFilterLength(uint32_t hDevice, uint32_t Length);
BOOL WINAPI GetAudioFilterLength(uint32_t hDevice, uint32_t* Length);
BOOL WINAPI SetAudioGain(uint32_t hDevice, double Gain);
BOOL WINAPI GetAudioGain(uint32_t hDevice, double* Gain);
BOOL WINAPI SetVolume(uint32_t hDevice, uint8_t Volume);
BOOL WINAPI GetVolume(uint32_t hDevice, uint8_t* Volume);
BOOL WINAPI SetMute(uint32_t hDevice, BOOL Mute);
BOOL WINAPI GetMute(uint32_t hDevice, BOOL* Mute);

// DDC1, DDC2 and demodulator tuned together to one frequency
BOOL WINAPI SetFrequency(uint32_t hDevice, uint32_t Frequency);
BOOL WINAPI GetFrequency(uint32_t hDevice, uint32_t* Frequency);

// ADC controls
BOOL WINAPI InitADC(uint32_t hDevice);
BOOL WINAPI DisableADCOscillator(uint32_t hDevice);
BOOL WINAPI DisableADCFrequencyReference(uint32_t hDevice);
BOOL WINAPI IsADCClockPresent(uint32_t hDevice);
BOOL WINAPI IsADCSamplingClockLocked(uint32_t hDevice);

// Serial port of the receiver
BOOL WINAPI OpenCOMPort(uint32_t hDevice, uint32_t BaudRate);
BOOL WINAPI CloseCOMPort(uint32_t hDevice);
BOOL WINAPI IsCOMPortOpened(uint32_t hDevice);
BOOL WINAPI ReadFromCOMPort(uint32_t hDevice, void* Buffer, uint32_t Size, uint32_t* BytesRead);
BOOL WINAPI WriteToCOMPort(uint32_t hDevice, void* Buffer, uint32_t Size);
BOOL WINAPI SetCOMPortTimeout(uint32_t hDevice, uint32_t Timeout);

// ---- Interface factory ----

// Identifiers of the object interfaces that CreateInstance makes.
#define K317_IID_DEVICE_ENUMERATOR 0x1001u // IK317DeviceEnumerator, receivers already listed
#define K317_IID_DEVICE 0x1002u            // IK317Device, closed
#define K317_IID_COH_DEVICE_SET_ENUMERATOR 0x1003u // ICohK317DeviceSetEnumerator, sets found
#define K317_IID_COH_DEVICE_SET 0x1004u            // ICohK317DeviceSet, closed
#define K317_IID_DEVICE_DEBUG 0x4001u              // IK317DeviceDebug, nothing attached

// Makes a new object with a reference count of 1 and stores its interface pointer in
// *Instance. Fails with 87 for a NULL Instance (nothing written) or an unknown identifier, and
// with 14 when out of memory; *Instance is then NULL.
BOOL WINAPI CreateInstance(uint32_t InterfaceId, void** Instance);

K317_EXTERN_C_END
