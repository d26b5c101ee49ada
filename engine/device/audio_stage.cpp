/*
 * Takes demodulated samples through an optional resampler into fixed-size blocks, then through
 * gain, filter and volume, with a delivery to the sink after each step. PlanResampler has to come
 * before AllocateBuffers, which sizes the resample buffer from the planned rate. A sink may stop
 * the stage from inside a delivery, so AudioRunning is tested again after each of the first two
 * deliveries and on every pass of the input loops.
 */
#include "engine/device/audio_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/device/chain_kernels.h"

namespace {

constexpr uint32_t kAudioFilterTaps = 512;
constexpr double kAudioFilterLow = 300.0;
constexpr double kAudioFilterHigh = 3000.0;
constexpr uint32_t kResamplerWindow = 10;
constexpr uint32_t kAudioFilterWindow = 4;

} // namespace

// Volume 31 gives 1, which ProcessFullBlock skips as a gain; the default 20 gives about 0.27.
float VolumeCurve(uint32_t volume) {
    return static_cast<float>(std::pow(volume * 0.03225806451612903, 3.0));
}

CAudioStage::CAudioStage() {
    AudioResampler.SetFilterType(FirLowPass);
    AudioResampler.SetWindow(kResamplerWindow);
    AudioFilter.SetSampleRate(kAudioRate);
    AudioFilter.SetFilterType(FirBandPass);
    AudioFilter.SetWindow(kAudioFilterWindow);
    ResetAudioDefaults();
}

void CAudioStage::ResetAudioDefaults() {
    AudioRunning = 0;
    ReleaseBuffers();
    AudioFilterEnabled = 0;
    AudioFilter.SetTaps(kAudioFilterTaps);
    AudioFilter.SetBand(kAudioFilterLow, kAudioFilterHigh, 0.0);
    AudioFilterLength = AudioFilter.GetTaps();
    AudioGain = 0.0;
    AudioGainFactor = 1.0f;
    Volume = kDefaultVolume;
    UpdateVolume();
    AudioMute = 0;
}

// The limit is tested first, which keeps the rounding sum within 32 bits. A request of 100 becomes
// 163 / 64 = 2 granules, or 128 samples.
bool CAudioStage::AudioBlockSizeFor(uint32_t requested, uint32_t* size) {
    if (requested > kMaxAudioBlockSize) {
        return false;
    }
    *size = requested == 0
                ? kAudioBlockGranule
                : (requested + kAudioBlockGranule - 1) / kAudioBlockGranule * kAudioBlockGranule;
    return true;
}

void CAudioStage::PlanResampler(uint32_t outputRate) {
    OutputRate = outputRate;
    // The flag is 0 for 48,000 Hz and equally for a rate without a plan; in both cases samples
    // pass through unconverted.
    AudioResampling = AudioResamplerPlan(AudioResampler, outputRate) ? 1 : 0;
}

bool CAudioStage::AllocateResampleBuffer(uint32_t fs, uint32_t n) {
    ReleaseResampleBuffer();
    const AudioResamplerRow* row = FindAudioResamplerRow(OutputRate);
    // A planned row also guarantees that OutputRate is not 0 in the division below.
    if (row == nullptr || n == 0) {
        return false;
    }
    // Both sums are 64-bit to avoid overflow. With fs and OutputRate at 32,000 and n = 1000,
    // byRate is 1999 and the resampler's 3/2 ratio needs 1500, so 1999 floats are allocated.
    const uint64_t byRate = (uint64_t{fs} + OutputRate - 1) * n / OutputRate;
    const uint64_t largest = (uint64_t{n} * row->Up + row->Down - 1) / row->Down;
    if (!ResampleBuffer.Allocate(std::max(byRate, largest) * sizeof(float))) {
        return false;
    }
    // Set only once the buffer exists; while it is 0, AudioOutput takes no samples for resampling.
    ResampleInputLimit = n;
    return true;
}

void CAudioStage::ReleaseResampleBuffer() {
    ResampleBuffer.Free();
    ResampleInputLimit = 0;
}

bool CAudioStage::AllocateBuffers(uint32_t blockSize, uint32_t fs, uint32_t n) {
    if (AudioResampling != 0) {
        if (!AllocateResampleBuffer(fs, n)) {
            return false;
        }
        // Clears the filter's history so that a new start does not begin with the tail of the
        // previous signal.
        AudioResampler.Reset();
    } else {
        ReleaseResampleBuffer();
    }
    if (!AudioBlock.Allocate(size_t{blockSize} * sizeof(float))) {
        ReleaseResampleBuffer();
        return false;
    }
    AudioBlockFill = 0;
    AudioBlockSize = blockSize;
    return true;
}

void CAudioStage::ReleaseBuffers() {
    ReleaseResampleBuffer();
    AudioBlock.Free();
}

void CAudioStage::UpdateVolume() {
    VolumeFactor = VolumeCurve(Volume);
}

void CAudioStage::AudioOutput(const float* samples, uint32_t count, IAudioBlockSink& sink) {
    if (AudioResampling == 0) {
        ProcessAudioBlock(samples, count, sink);
        return;
    }
    // In pieces that the resample buffer holds whatever count the demodulator hands over.
    while (count > 0 && AudioRunning != 0 && ResampleInputLimit != 0) {
        const uint32_t chunk = std::min(count, ResampleInputLimit);
        float* resampled = ResampleBuffer.Floats();
        const int32_t produced =
            AudioResampler.Filter(resampled, samples, static_cast<int32_t>(chunk));
        // A negative result from the filter counts as no output, since the cast would turn it into
        // a huge count.
        ProcessAudioBlock(resampled, static_cast<uint32_t>(std::max(produced, 0)), sink);
        samples += chunk;
        count -= chunk;
    }
}

void CAudioStage::ProcessAudioBlock(const float* samples, uint32_t count, IAudioBlockSink& sink) {
    while (count > 0 && AudioRunning != 0 && !AudioBlock.Empty()) {
        const uint32_t room = AudioBlockSize - AudioBlockFill;
        float* fill = AudioBlock.Floats() + AudioBlockFill;
        // Strictly less, so input that exactly fills the block is processed at once. With 50 of 64
        // filled and 30 arriving, 14 complete the block and 16 begin the next.
        if (count < room) {
            std::memcpy(fill, samples, size_t{count} * sizeof(float));
            AudioBlockFill += count;
            return;
        }
        std::memcpy(fill, samples, size_t{room} * sizeof(float));
        samples += room;
        count -= room;
        // Reset before the deliveries: if one of them stops the stage, the fill is already 0 and
        // the rest of the input is dropped.
        AudioBlockFill = 0;
        ProcessFullBlock(sink);
    }
}

// All steps work in place on AudioBlock, so whatever a sink writes into the buffer reaches the
// later steps. A sink that frees the buffer must also clear AudioRunning, or the next step would
// use a dead pointer.
void CAudioStage::ProcessFullBlock(IAudioBlockSink& sink) {
    float* block = AudioBlock.Floats();
    const uint32_t n = AudioBlockSize;
    const int32_t count = static_cast<int32_t>(n);
    // At exactly 0 dB the block is neither scaled nor clipped.
    if (AudioGainFactor != 1.0f) {
        DeviceKernels.AudioGain(block, n, AudioGainFactor);
    }
    sink.DeliverAudioBlock(0, block, n);
    if (AudioRunning == 0) {
        return;
    }
    // The delay path runs through the filter's own history, so switching leaves no gap.
    if (AudioFilterEnabled != 0) {
        AudioFilter.Filter(block, block, count);
    } else {
        AudioFilter.Delay(block, block, count);
    }
    sink.DeliverAudioBlock(1, block, n);
    if (AudioRunning == 0) {
        return;
    }
    // Mute acts after the filter, whose history therefore keeps following the signal, and unmuting
    // resumes without a filter transient. Types 0 and 1 stay audible to the sink.
    if (AudioMute != 0) {
        std::memset(block, 0, size_t{n} * sizeof(float));
    } else if (VolumeFactor != 1.0f) {
        DeviceKernels.AudioGain(block, n, VolumeFactor);
    }
    sink.DeliverAudioBlock(2, block, n);
}
