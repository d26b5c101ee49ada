// The audio stage of a channel: brings the demodulator's real output to 48,000 Hz, cuts it into
// blocks of the application's size and hands each block out three times: after the audio gain
// (type 0), after the audio filter or its matching delay (type 1), and after mute or volume
// (type 2). It runs on the processing thread inside the channel lock.
#pragma once

#include <cstdint>

#include "dsp/fir_f32.h"
#include "engine/device/audio_resampler_plan.h"
#include "engine/device/page_buffer.h"

// Receives the audio blocks. The buffer belongs to the stage and is valid only during the call.
class IAudioBlockSink {
public:
    virtual void DeliverAudioBlock(uint32_t type, float* block, uint32_t n) = 0;

protected:
    ~IAudioBlockSink() = default;
};

inline constexpr uint32_t kAudioBlockGranule = 64;
inline constexpr uint32_t kDefaultVolume = 20;
inline constexpr uint32_t kMaxVolume = 31;
// The filters take a block in one call with a signed 32-bit count.
inline constexpr uint32_t kMaxAudioBlockSize = 0x7FFFFFC0;

class CAudioStage {
public:
    CAudioStage();
    CAudioStage(const CAudioStage&) = delete;
    CAudioStage& operator=(const CAudioStage&) = delete;

    // The settings an open receiver starts with; the buffers are released.
    void ResetAudioDefaults();

    // The block size for a requested samples per buffer: 64 for 0, else rounded up to a
    // multiple of 64. False when that exceeds kMaxAudioBlockSize.
    static bool AudioBlockSizeFor(uint32_t requested, uint32_t* size);

    // Plans the resampler for the demodulator output rate and keeps the rate.
    void PlanResampler(uint32_t outputRate);

    // Allocates the buffers of a start for blocks of `blockSize` samples and DDC2 blocks of n
    // samples at fs (the resampler restarts); false, with nothing allocated, when memory is
    // short.
    bool AllocateBuffers(uint32_t blockSize, uint32_t fs, uint32_t n);
    // The resample buffer alone, for the DDC2 rate fs and DDC2 blocks of n samples: room for
    // (fs + r - 1) x n / r outputs and never fewer than the resampler's largest output.
    bool AllocateResampleBuffer(uint32_t fs, uint32_t n);
    void ReleaseBuffers();
    void ReleaseResampleBuffer();

    void UpdateVolume();

    // The entry of every demodulator kernel: resamples when needed, then assembles blocks.
    void AudioOutput(const float* samples, uint32_t count, IAudioBlockSink& sink);
    // Block assembly: fills AudioBlock and processes every full block. Stops taking samples as
    // soon as a callback has stopped the stage.
    void ProcessAudioBlock(const float* samples, uint32_t count, IAudioBlockSink& sink);

    uint8_t AudioRunning = 0;
    uint8_t AudioResampling = 0;
    TFIR_F32 AudioResampler;
    PageBuffer ResampleBuffer;
    uint32_t AudioBlockSize = 0;
    PageBuffer AudioBlock;
    uint32_t AudioBlockFill = 0;
    uint32_t AudioFilterEnabled = 0;
    TFIR_F32 AudioFilter;
    uint32_t AudioFilterLength = 512;
    float AudioGainFactor = 1.0f;
    double AudioGain = 0.0; // dB
    uint8_t Volume = kDefaultVolume;
    float VolumeFactor = 1.0f;
    uint32_t AudioMute = 0;

private:
    void ProcessFullBlock(IAudioBlockSink& sink);

    uint32_t OutputRate = kAudioRate; // of the demodulator, as last planned
    uint32_t ResampleInputLimit = 0;  // inputs per resampler call that fit ResampleBuffer
};

// (volume / 31)^3 with the multiplier 1/31 as a double.
float VolumeCurve(uint32_t volume);
