// The channel's receive chain behind DDC2: its buffers, the re-rating for a new DDC2 type, the
// IF oscillator plan, and the demodulator and audio stage of each block, with the changes that
// a callback of the running block asks for.
#include <windows.h>

#include "engine/device/channel.h"
#include "engine/device/device.h"

void CChannel::ChangeDDC2Type() {
    const DDCInfo& ddc2 = Device->DDC2Info();
    EnterCriticalSection(&Lock);
    SetDDC2Rate(ddc2.SampleRate, ddc2.Bandwidth);
    UpdateMaxAgcGain();
    UpdateGainFactor();
    UpdateAgcCoefficients(ddc2.SampleRate);
    UpdateOscillators();
    Demodulator.Reinit(false);
    LeaveCriticalSection(&Lock);
}

void CChannel::UpdateOscillators() {
    CIfChain::UpdateOscillators(Demodulator.GetMode());
}

bool CChannel::AllocateDDC2Buffers(uint32_t ddc1Samples, uint32_t m) {
    FreeDDC1Blocks.Reset();
    ReadyDDC1Blocks.Reset();
    FreeDDC2Blocks.Reset();
    ReadyDDC2Blocks.Reset();
    FillingDDC2Block = nullptr;
    const size_t ddc2Bytes = size_t{m} * 2 * sizeof(float);
    bool allocated = NoiseBlankerBuffer.Allocate(ddc2Bytes);
    DDC1BlockSamples = DDC2Mode == Resampled ? ddc1Samples : 0;
    if (DDC2Mode == Resampled) {
        for (uint32_t i = 0; i < 2 && allocated; ++i) {
            allocated = DDC1BlockBuffers[i].Allocate(size_t{ddc1Samples} * 2 * sizeof(float));
            DDC1Blocks[i] = {0, DDC1BlockBuffers[i].Floats()};
        }
    }
    for (uint32_t i = 0; i < 4 && allocated; ++i) {
        allocated = DDC2BlockBuffers[i].Allocate(ddc2Bytes);
        DDC2Blocks[i] = {0, DDC2BlockBuffers[i].Floats()};
    }
    if (!allocated) {
        ReleaseDDC2Buffers();
        return false;
    }
    if (DDC2Mode == Resampled) {
        for (DDCBlock& block : DDC1Blocks) {
            FreeDDC1Blocks.Push(&block);
        }
    }
    for (DDCBlock& block : DDC2Blocks) {
        FreeDDC2Blocks.Push(&block);
    }
    return true;
}

void CChannel::ReleaseDDC2Buffers() {
    FreeDDC1Blocks.Reset();
    ReadyDDC1Blocks.Reset();
    FreeDDC2Blocks.Reset();
    ReadyDDC2Blocks.Reset();
    FillingDDC2Block = nullptr;
    DDC1BlockSamples = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        DDC1BlockBuffers[i].Free();
        DDC1Blocks[i] = {};
    }
    for (uint32_t i = 0; i < 4; ++i) {
        DDC2BlockBuffers[i].Free();
        DDC2Blocks[i] = {};
    }
    NoiseBlankerBuffer.Free();
}

void CChannel::DemodulateBlock(float* block, uint32_t n, IK317DeviceCallback* callback) {
    if (AudioRunning == 0) {
        return;
    }
    AudioBlockActive = true;
    AudioCallback = callback;
    Demodulator.Process(block, n);
    AudioCallback = nullptr;
    AudioBlockActive = false;
    // What the block's callbacks asked for, now that nothing uses the buffers any more.
    if (AudioStopPending) {
        AudioStopPending = false;
        ReleaseAudioStage();
    }
    if (AudioReplanPending) {
        AudioReplanPending = false;
        ReplanAudio();
    }
}

void CChannel::DeliverAudioBlock(uint32_t type, float* block, uint32_t n) {
    if (AudioCallback != nullptr) {
        AudioCallback->AudioStreamCallback(Device, type, block, n);
    }
}

bool CChannel::StartAudioStage(uint32_t blockSize) {
    if (!AllocateBuffers(blockSize, GetDDC2SampleRate(), DDC2SamplesPerBuffer)) {
        return false;
    }
    AudioRunning = 1;
    Demodulator.Reinit(false);
    return true;
}

void CChannel::StopAudioStage() {
    if (AudioRunning == 0) {
        return;
    }
    // No audio leaves the block in progress after this; its buffers go when it ends.
    AudioRunning = 0;
    if (AudioBlockActive) {
        AudioStopPending = true;
    } else {
        ReleaseAudioStage();
    }
}

void CChannel::ReleaseAudioStage() {
    Demodulator.Reinit(false); // frees the demodulator's buffer while audio is stopped
    ReleaseBuffers();
}

uint32_t CChannel::GetDDC2SampleRate() const {
    return Device->DDC2Info().SampleRate;
}

const DDC2MixerTable* CChannel::GetDDC2MixerTable() const {
    return &Device->MixerTable();
}

void CChannel::AudioOutput(const float* samples, uint32_t count) {
    CAudioStage::AudioOutput(samples, count, *this);
}

void CChannel::ReplanAudio() {
    if (AudioBlockActive) {
        // The block in progress still reads the resample buffer.
        AudioReplanPending = true;
        return;
    }
    ReleaseResampleBuffer();
    PlanResampler(Demodulator.GetOutputRate());
    // Without memory for the buffer the stage stays silent until audio restarts.
    if (AudioRunning != 0 && AudioResampling != 0) {
        AllocateResampleBuffer(GetDDC2SampleRate(), DDC2SamplesPerBuffer);
    }
}
