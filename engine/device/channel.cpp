/*
 * Gives a channel its opening defaults and feeds incoming samples into its DDC2 queues. DDC1
 * samples are re-blocked here or queued for decimation, depending on DDC2Mode, while the other two
 * entry points fill one DDC2 block per call. Blocks circulate: popped from a free queue, filled,
 * then pushed to the matching ready queue. Input that finds no free block is dropped, so the
 * feeding thread does not wait for a consumer.
 */
#include "engine/device/channel.h"

#include "engine/device/ddc1_conversion.h"
#include "engine/device/device.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kSpinCount = 3000;

void CopySamples(float* to, const float* from, uint32_t count) {
    std::memcpy(to, from, size_t{count} * 2 * sizeof(float));
}

} // namespace

CChannel::CChannel(CDevice* device) : Device(device) {
    InitializeCriticalSectionAndSpinCount(&DDC2OscillatorLock, kSpinCount);
    InitializeCriticalSectionAndSpinCount(&Lock, kSpinCount);
    Demodulator.Attach(this);
}

CChannel::~CChannel() {
    DeleteCriticalSection(&Lock);
    DeleteCriticalSection(&DDC2OscillatorLock);
}

void CChannel::ResetDefaults(int32_t ddc1Rate) {
    DDC2Mode = SameRate;
    DDC2Offset = 0;
    // Done before Lock is taken, so the oscillator's lock is not nested inside it here.
    RetuneDDC2Oscillator(ddc1Rate, 0);
    EnterCriticalSection(&Lock);
    const DDCInfo& ddc2 = Device->DDC2Info();
    ResetIfDefaults(ddc2.SampleRate, ddc2.Bandwidth);
    ResetAgcDefaults();
    ResetAudioDefaults();
    Demodulator.SetMode(DemodAm);
    Demodulator.Reinit(false);
    UpdateMaxAgcGain();
    UpdateGainFactor();
    UpdateAgcCoefficients(ddc2.SampleRate);
    // Comes after SetMode because the oscillator plan reads the demodulator's current mode.
    UpdateOscillators();
    LeaveCriticalSection(&Lock);
}

void CChannel::RetuneDDC2Oscillator(int32_t rate, int32_t frequency) {
    EnterCriticalSection(&DDC2OscillatorLock);
    DDC2Oscillator.SetRate(rate);
    DDC2Oscillator.SetFrequency(frequency);
    LeaveCriticalSection(&DDC2OscillatorLock);
}

void CChannel::TakeDDC1Block(const float* samples, uint32_t count) {
    if (DDC2Mode == SameRate) {
        Reblock(samples, count, true);
        return;
    }
    DDCBlock* block = FreeDDC1Blocks.Pop();
    if (block == nullptr) {
        return;
    }
    // Cut to the block's size, never overrun.
    block->SampleCount = std::min<uint32_t>(count, DDC1BlockSamples);
    CopySamples(block->Buffer, samples, block->SampleCount);
    ReadyDDC1Blocks.Push(block);
}

void CChannel::Reblock(const float* samples, uint32_t count, bool mix) {
    const uint32_t blockSize = DDC2SamplesPerBuffer;
    // With a size of 0, room would be 0 as well, and each pass would queue an empty block without
    // consuming input.
    if (blockSize == 0) {
        return;
    }
    while (count > 0) {
        if (FillingDDC2Block == nullptr) {
            FillingDDC2Block = FreeDDC2Blocks.Pop();
            if (FillingDDC2Block == nullptr) {
                return;
            }
            FillingDDC2Block->SampleCount = 0;
        }
        DDCBlock* block = FillingDDC2Block;
        // With blocks of 1024, 1000 already held and 100 arriving, room is 24: those complete the
        // block and the other 76 start the next one.
        const uint32_t room = blockSize - block->SampleCount;
        float* fill = block->Buffer + size_t{block->SampleCount} * 2;
        // Strictly greater, so input that exactly fills the block queues it now instead of on the
        // next call.
        if (room > count) {
            CopySamples(fill, samples, count);
            block->SampleCount += count;
            return;
        }
        CopySamples(fill, samples, room);
        block->SampleCount = blockSize;
        // Mixing waits for the full block, so samples carried over between calls are shifted once
        // only.
        if (mix) {
            EnterCriticalSection(&DDC2OscillatorLock);
            DDC2Oscillator.Mix(block->Buffer, blockSize);
            LeaveCriticalSection(&DDC2OscillatorLock);
        }
        // From here the block belongs to the consumer and must not be written again.
        ReadyDDC2Blocks.Push(block);
        FillingDDC2Block = nullptr;
        samples += size_t{room} * 2;
        count -= room;
    }
}

void CChannel::TakeSecondStreamBlock(const void* samples, uint32_t count) {
    DDCBlock* block = FreeDDC2Blocks.Pop();
    if (block == nullptr) {
        return;
    }
    // Samples beyond one block are discarded, not carried over as in Reblock.
    block->SampleCount = std::min(count, DDC2SamplesPerBuffer);
    ConvertDDC1Block(samples, block->SampleCount, 32, block->Buffer);
    ReadyDDC2Blocks.Push(block);
}

void CChannel::TakeFloatBlock(const float* samples, uint32_t count) {
    DDCBlock* block = FreeDDC2Blocks.Pop();
    if (block == nullptr) {
        return;
    }
    block->SampleCount = std::min(count, DDC2SamplesPerBuffer);
    CopySamples(block->Buffer, samples, block->SampleCount);
    ReadyDDC2Blocks.Push(block);
}
