// What a demodulator needs from the channel that owns it. The channel implements it; tests
// implement it to drive a demodulator on its own.
#pragma once

#include <cstdint>

class DDC2MixerTable;

class DemodulatorOwner {
public:
    // The DDC2 sample rate fs.
    virtual uint32_t GetDDC2SampleRate() const = 0;
    // The receiver's mixer table, or NULL while it has none.
    virtual const DDC2MixerTable* GetDDC2MixerTable() const = 0;
    virtual bool IsAudioRunning() const = 0;
    // Samples per DDC2 block, the N for which the demodulator sizes its buffer.
    virtual uint32_t GetDDC2BlockSamples() const = 0;
    // The audio stage's entry: count real samples at the demodulator's output rate.
    virtual void AudioOutput(const float* samples, uint32_t count) = 0;
    // The demodulator's output rate changed: the audio stage plans its resampler again.
    virtual void ReplanAudio() = 0;

protected:
    ~DemodulatorOwner() = default;
};
