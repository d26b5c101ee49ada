// The simulated receiver: a transport without a device. Each started channel runs a generator
// thread that produces blocks of the simulated signal (DemoSignal), paced by the performance
// counter at the rate of the channel's DDC type.
#pragma once

#include "dsp/fir_f32_2ch.h"
#include "engine/demod/oscillator.h"
#include "engine/transport/driver.h"

#include <windows.h>

#include <cstdint>

class CDriverDemo : public CDriver {
public:
    explicit CDriverDemo(CDriverOwner* owner);
    ~CDriverDemo() override;

    DWORD ArmSync(uint32_t value) override;
    DWORD FireSync(uint32_t value) override;
    BOOL WaitOverlapped(OVERLAPPED* overlapped) override;
    void CancelIo() override;
    BOOL IsDemo() override;
    BOOL SetPlaybackFrequency(uint32_t hz) override;
    BOOL GetCalibrationCurve(uint32_t centreHz, uint32_t spanHz, float* values,
                             uint32_t count) override;
    BOOL IsConnected() override;
    BOOL SetInverted(BOOL inverted) override;
    BOOL SetZoneInverted(BOOL inverted) override;
    DWORD Open() override;
    DWORD SetPower(BOOL on) override;
    DWORD SetStatusMode(uint8_t mode) override;
    DWORD SetCoherentMode(uint32_t mode) override;
    void RefreshTuning() override;
    DWORD StartStream(DDCStream* stream) override;
    DWORD RunStream(DDCStream* stream) override;
    void StopStream(DDCStream* stream) override;
    void StreamThread(DDCStream* stream) override;
    DWORD StartPlayback() override;
    void StopPlayback() override;
    void PlaybackThread() override;

private:
    void PlayBlock(float* block);

    int32_t* Buffers[2] = {}; // per channel: SamplesPerBuffer i32 I/Q pairs while started
    TFIR_F32_2CH PlaybackFilter;
    TOscillator PlaybackOscillator;
    CRITICAL_SECTION PlaybackLock; // guards PlaybackOscillator while the playback stream runs
};
