#pragma once

#include <cstdint>
#include <windows.h>

#include "engine/demod/demodulator.h"
#include "engine/demod/oscillator.h"
#include "engine/device/agc.h"
#include "engine/device/audio_stage.h"
#include "engine/device/block_queue.h"
#include "engine/device/ddc2_decimator.h"
#include "engine/device/if_chain.h"
#include "engine/device/page_buffer.h"
#include "include/K317API.h"

class CDevice;

// One block of complex float samples circulating between a channel's free and ready queues.
struct DDCBlock {
    uint32_t SampleCount;
    float* Buffer;
};

// The receiver's channel: DDC2 and the stages behind it. Its state is a record that the
// receiver object drives: the DDC2 stream here, the IF chain, the AGC and gain and the audio
// stage in its bases, and the demodulator, with the defaults that Open gives them.
class CChannel : public CIfChain,
                 public CChannelAgc,
                 public CAudioStage,
                 public DemodulatorOwner,
                 private IAudioBlockSink {
public:
    // How DDC2 is made, fixed at each start of DDC1.
    enum DDC2Source : uint32_t { SameRate = 0, Resampled = 1, SecondHardwareStream = 2 };
    // Demodulator modes whose filter sits on one side of the tuned frequency.
    enum SidebandMode : uint32_t { LowerSideband = 4, UpperSideband = 5 };

    explicit CChannel(CDevice* device);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Open's defaults for a DDC1 stream at ddc1Rate and the receiver's DDC2 type.
    void ResetDefaults(int32_t ddc1Rate);
    // Phase-continuous, under the oscillator's lock.
    void RetuneDDC2Oscillator(int32_t rate, int32_t frequency);
    // Re-rates every rate-dependent stage for the receiver's new DDC2 type.
    void ChangeDDC2Type();
    // The five IF oscillators for the current settings and demodulator mode. Lock held.
    void UpdateOscillators();

    // DDC2 block buffers for blocks of m samples (and, when DDC2 is resampled, the two DDC1
    // blocks of ddc1Samples), each pushed to its free queue; false with nothing left allocated.
    bool AllocateDDC2Buffers(uint32_t ddc1Samples, uint32_t m);
    void ReleaseDDC2Buffers();
    // Demodulator and audio stage for one block that has passed the IF chain, with the
    // application's callback (may be NULL). Lock held.
    void DemodulateBlock(float* block, uint32_t n, IK317DeviceCallback* callback);
    // Starts the audio stage for blocks of blockSize samples; false with the error (14).
    bool StartAudioStage(uint32_t blockSize);
    // Stops it; inside a running block the release waits for the block's end. Lock held.
    void StopAudioStage();
    // True while DemodulateBlock runs: only its own callbacks get the lock then.
    bool InAudioBlock() const { return AudioBlockActive; }

    // ---- DemodulatorOwner ----
    uint32_t GetDDC2SampleRate() const override;
    const DDC2MixerTable* GetDDC2MixerTable() const override;
    bool IsAudioRunning() const override { return AudioRunning != 0; }
    uint32_t GetDDC2BlockSamples() const override { return DDC2SamplesPerBuffer; }
    void AudioOutput(const float* samples, uint32_t count) override;
    void ReplanAudio() override;

    // This channel's share of a converted DDC1 block: re-blocked with the DDC2 shift at the
    // same rate, or queued for the decimation thread when DDC2 is resampled. A block that
    // finds no free block is dropped for this channel.
    void TakeDDC1Block(const float* samples, uint32_t count);
    // Cuts the stream into full DDC2 blocks of DDC2SamplesPerBuffer, carrying the remainder
    // into the next block; each full block is shifted by the DDC2 oscillator when `mix`.
    void Reblock(const float* samples, uint32_t count, bool mix);
    // A block of the second hardware stream (32-bit I/Q integers) or of the transport's own
    // playback stream (float I/Q pairs), each straight into one DDC2 block, cut to its size.
    void TakeSecondStreamBlock(const void* samples, uint32_t count);
    void TakeFloatBlock(const float* samples, uint32_t count);

    const uint32_t Index = 0;
    CDevice* const Device;

    uint32_t DDC2Mode = SameRate;
    int32_t DDC2Offset = 0;
    uint32_t DDC2SamplesPerBuffer = 0;
    DDCBlock DDC1Blocks[2]{};
    TBlockQueue<2, false, DDCBlock> FreeDDC1Blocks;
    TBlockQueue<2, true, DDCBlock> ReadyDDC1Blocks;
    TOscillator DDC2Oscillator;
    CRITICAL_SECTION DDC2OscillatorLock;
    DDCBlock DDC2Blocks[4]{};
    DDCBlock* FillingDDC2Block = nullptr;
    TBlockQueue<4, false, DDCBlock> FreeDDC2Blocks;
    TBlockQueue<4, true, DDCBlock> ReadyDDC2Blocks;

    // The DDC2 stream between StartDDC2 and StopDDC2.
    uint8_t DDC2Running = 0;
    uint32_t DDC2BlockBytes = 0;
    uint32_t DDC1BlockSamples = 0; // the size of the DDC1 blocks (resampled DDC2)
    PageBuffer DDC1BlockBuffers[2];
    PageBuffer DDC2BlockBuffers[4];
    PageBuffer NoiseBlankerBuffer; // the band-filtered copy the noise blanker reads
    HANDLE DDC2StopEvent = nullptr;
    HANDLE DecimationThread = nullptr;
    HANDLE ProcessingThread = nullptr;
    CDdc2Decimator Decimator;

    // Serialises the IF chain, demodulator and audio settings with the processing thread.
    CRITICAL_SECTION Lock;
    CDemodulator Demodulator;

private:
    void DeliverAudioBlock(uint32_t type, float* block, uint32_t n) override;
    void ReleaseAudioStage();

    // The audio block in progress: its callback, and the changes its callbacks asked for that
    // would free buffers it still uses.
    bool AudioBlockActive = false;
    bool AudioStopPending = false;
    bool AudioReplanPending = false;
    IK317DeviceCallback* AudioCallback = nullptr;
};
