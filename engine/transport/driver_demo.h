// The simulated receiver: a transport without a device. Each started channel runs a generator
// thread that produces, paced by the performance counter at the rate of the channel's DDC type,
// blocks of low-level noise plus three carriers near 20 MHz where they fall inside the band.
#pragma once

#include "dsp/fir_f32_2ch.h"
#include "engine/demod/oscillator.h"
#include "engine/transport/driver.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

// Carriers of the simulated receiver (Hz) and their amplitudes, 2^-exponent of full scale.
inline constexpr int32_t DemoCarriers[3] = {19'999'000, 20'000'000, 20'001'000};
inline constexpr int32_t DemoGainExponents[3] = {8, 6, 8};

// The noise generator's linear-congruential state: one per process, shared by every simulated
// receiver and channel and kept from block to block. Streams running at once draw from it in
// any interleaving.
extern std::atomic<uint32_t> DemoNoiseState;

// Fills `count` i32 components with noise in [-262144, 262128] from DemoNoiseState.
void FillDemoNoise(int32_t* components, uint32_t count);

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
    void GenerateBlock(DDCStream* stream, int32_t* samples, TOscillator* oscillators,
                       const float* gains);
    void PlayBlock(float* block);

    int32_t* Buffers[2] = {}; // per channel: SamplesPerBuffer i32 I/Q pairs while started
    TFIR_F32_2CH PlaybackFilter;
    TOscillator PlaybackOscillator;
    CRITICAL_SECTION PlaybackLock; // guards PlaybackOscillator while the playback stream runs
};
