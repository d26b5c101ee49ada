#pragma once

#include <cstdint>
#include <windows.h>

#include "engine/demod/demodulator.h"
#include "engine/demod/oscillator.h"
#include "engine/device/block_queue.h"

class CDevice;

// One block of complex float samples circulating between a channel's free and ready queues.
struct DDCBlock {
    uint32_t SampleCount;
    float* Buffer;
};

// The receiver's channel: DDC2 and the stages behind it. Its state is a record that the
// receiver object drives; the members here are those of DDC1 streaming, of the combined
// frequency and the demodulator, with the defaults that Open gives them.
class CChannel : public DemodulatorOwner {
public:
    // How DDC2 is made, fixed at each start of DDC1.
    enum DDC2Source : uint32_t { SameRate = 0, Resampled = 1, SecondHardwareStream = 2 };
    // Demodulator modes whose filter sits on one side of the tuned frequency.
    enum SidebandMode : uint32_t { LowerSideband = 4, UpperSideband = 5 };

    explicit CChannel(CDevice* device);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    void ResetDefaults(int32_t ddc1Rate);
    // Phase-continuous, under the oscillator's lock.
    void RetuneDDC2Oscillator(int32_t rate, int32_t frequency);

    // ---- DemodulatorOwner ----
    uint32_t GetDDC2SampleRate() const override;
    const DDC2MixerTable* GetDDC2MixerTable() const override;
    bool IsAudioRunning() const override;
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

    // Serialises the IF chain, demodulator and audio settings with the processing thread.
    CRITICAL_SECTION Lock;
    int32_t DemodulatorFrequency = 0;
    uint32_t DemodulatorFilterBandwidth = 6000;
    CDemodulator Demodulator;
    float SignalLevelScale = 1.0f;
};
