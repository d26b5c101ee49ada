// DDC2 streaming of the receiver object: start and stop with the decimation and processing
// threads, the DDC2 offset, the thread bodies and the chain that each DDC2 block runs through.
#include <algorithm>
#include <climits>
#include <process.h>

#include "engine/device/callback_scope.h"
#include "engine/device/chain_kernels.h"
#include "engine/device/channel_settings.h"
#include "engine/device/decimation_plan.h"
#include "engine/device/device.h"
#include "engine/device/if_oscillator_plan.h"
#include "engine/device/operation_result.h"
#include "engine/transport/driver.h"

namespace {

// A DDC2 block of m samples takes m x 8 bytes, counted in 32 bits, and the filters take it in
// one call with a signed 32-bit count.
constexpr uint32_t kMaxDDC2BlockSamples = UINT32_MAX / 8;

// The offset as stored: negated under the user's spectrum inversion, and kept where its
// negation exists.
int32_t StoredOffset(int32_t requested, bool inverted) {
    const int64_t v = inverted ? -int64_t{requested} : int64_t{requested};
    return static_cast<int32_t>(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

} // namespace

// ---- Start and stop ----

BOOL WINAPI CDevice::GetDDC2(uint32_t* Type, DDCInfo* Info) {
    return ReportDDCType(m_ddc2Type, m_ddc2Info, Type, Info);
}

bool CDevice::ValidDDC2BlockSize(uint32_t samplesPerBuffer) const {
    return samplesPerBuffer != 0 && samplesPerBuffer <= kMaxDDC2BlockSamples;
}

BOOL WINAPI CDevice::StartDDC2(uint32_t SamplesPerBuffer) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // A block of 0 samples would never fill; one whose byte size wraps would overrun.
    if (!ValidDDC2BlockSize(SamplesPerBuffer)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (m_channel.DDC2Running) {
        if (SamplesPerBuffer == m_channel.DDC2SamplesPerBuffer) {
            return Succeed();
        }
        if (!StopDDC2()) {
            return FALSE;
        }
    }
    if (!m_ddc1Running) {
        return Fail(ERROR_NOT_READY);
    }
    if (!AllocateDDC2(m_samplesPerBuffer, SamplesPerBuffer)) {
        return FALSE;
    }
    const DWORD error = StartDDC2Threads();
    if (error != ERROR_SUCCESS) {
        return AbandonDDC2Start(error);
    }
    // From now on the DDC1 block entry feeds the channel.
    if (m_channel.DDC2Mode != CChannel::SecondHardwareStream && !AddActiveChannel(&m_channel)) {
        const DWORD addError = GetLastError();
        StopDDC2Threads();
        return AbandonDDC2Start(addError);
    }
    SetDDC2Running(true);
    return Succeed();
}

void CDevice::SetDDC2Running(bool running) {
    ChannelLock hold(m_channel);
    m_channel.DDC2Running = running ? 1 : 0;
}

BOOL CDevice::AllocateDDC2(uint32_t ddc1SamplesPerBuffer, uint32_t samplesPerBuffer) {
    CChannel& channel = m_channel;
    channel.DDC2SamplesPerBuffer = samplesPerBuffer;
    channel.DDC2BlockBytes = samplesPerBuffer * 8;
    if (!channel.AllocateDDC2Buffers(ddc1SamplesPerBuffer, samplesPerBuffer)) {
        channel.DDC2SamplesPerBuffer = 0;
        return Fail(ERROR_OUTOFMEMORY);
    }
    channel.DDC2StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (channel.DDC2StopEvent == nullptr) {
        return AbandonDDC2Start(GetLastError());
    }
    if (channel.DDC2Mode == CChannel::Resampled) {
        channel.Decimator.Configure(DecimationPlanTable[m_ddc1Type], m_exactDDC1Rate);
    }
    return TRUE;
}

// The processing thread, then the decimation thread (resampled DDC2) or the second hardware
// stream. On failure whatever was started is stopped again.
DWORD CDevice::StartDDC2Threads() {
    DWORD error =
        StartAboveNormalThread(ProcessingThreadProc, &m_channel, &m_channel.ProcessingThread);
    if (error == ERROR_SUCCESS && m_channel.DDC2Mode == CChannel::Resampled) {
        error =
            StartAboveNormalThread(DecimationThreadProc, &m_channel, &m_channel.DecimationThread);
    } else if (error == ERROR_SUCCESS && m_channel.DDC2Mode == CChannel::SecondHardwareStream) {
        error = StartSecondStream();
    }
    if (error != ERROR_SUCCESS) {
        StopDDC2Threads();
    }
    return error;
}

DWORD CDevice::StartAboveNormalThread(unsigned(__stdcall* procedure)(void*), void* argument,
                                      HANDLE* thread) {
    unsigned id = 0;
    *thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, procedure, argument, CREATE_SUSPENDED, &id));
    if (*thread == nullptr) {
        return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    }
    SetThreadPriority(*thread, THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(*thread);
    return ERROR_SUCCESS;
}

DWORD CDevice::StartSecondStream() {
    if (!m_driver->StartChannel(1, m_ddc2Type, m_channel.DDC2SamplesPerBuffer)) {
        return GetLastError();
    }
    const DWORD error = m_driver->RunChannel(1);
    if (error != ERROR_SUCCESS) {
        m_driver->StopChannel(1);
    }
    return error;
}

BOOL CDevice::AbandonDDC2Start(DWORD error) {
    CChannel& channel = m_channel;
    if (channel.DDC2StopEvent != nullptr) {
        CloseHandle(channel.DDC2StopEvent);
        channel.DDC2StopEvent = nullptr;
    }
    channel.ReleaseDDC2Buffers();
    channel.DDC2SamplesPerBuffer = 0;
    return Fail(error);
}

// The feeders first (the DDC1 block entry or the second hardware stream, and the decimation
// thread), then the processing thread; any of them may not have been started.
void CDevice::StopDDC2Threads() {
    CChannel& channel = m_channel;
    SetEvent(channel.DDC2StopEvent);
    if (channel.DDC2Mode == CChannel::SecondHardwareStream) {
        m_driver->StopChannel(1);
    } else {
        RemoveActiveChannel(&channel);
        JoinDDC2Thread(&channel.DecimationThread);
    }
    JoinDDC2Thread(&channel.ProcessingThread);
}

void CDevice::JoinDDC2Thread(HANDLE* thread) {
    if (*thread != nullptr) {
        WaitForSingleObject(*thread, INFINITE);
        CloseHandle(*thread);
        *thread = nullptr;
    }
}

BOOL WINAPI CDevice::StopDDC2() {
    if (!RequireOpen()) {
        return FALSE;
    }
    CChannel& channel = m_channel;
    if (!channel.DDC2Running) {
        return Succeed();
    }
    // Stopping joins the thread that runs this receiver's DDC2 and audio callbacks.
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    StopAudio();
    StopDDC2Threads();
    SetDDC2Running(false);
    CloseHandle(channel.DDC2StopEvent);
    channel.DDC2StopEvent = nullptr;
    channel.ReleaseDDC2Buffers();
    channel.DDC2SamplesPerBuffer = 0;
    // The table of a start without DDC1 goes with it; a running DDC1 keeps its own.
    if (!m_ddc1Running) {
        m_mixerTable.Release();
    }
    ResetLevelsAndDemodulator();
    return Succeed();
}

void CDevice::ResetLevelsAndDemodulator() {
    ChannelLock hold(m_channel);
    m_channel.SignalLevelPeak = kSignalLevelFloor;
    m_channel.SignalLevelRMS = kSignalLevelFloor;
    m_channel.Demodulator.Reinit(false);
}

// ---- Without threads ----

BOOL CDevice::StartDDC2Unthreaded(uint32_t ddc1SamplesPerBuffer, uint32_t ddc2SamplesPerBuffer) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (!ValidDDC2BlockSize(ddc2SamplesPerBuffer) || ddc1SamplesPerBuffer == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (m_ddc1Running || m_channel.DDC2Running) {
        return Fail(ERROR_BUSY);
    }
    UseSoftwareDDC2();
    if (!m_mixerTable.Build(m_ddc2Info.SampleRate)) {
        return Fail(ERROR_OUTOFMEMORY);
    }
    if (!AllocateDDC2(ddc1SamplesPerBuffer, ddc2SamplesPerBuffer)) {
        m_mixerTable.Release();
        return FALSE;
    }
    SetDDC2Running(true);
    ResetLevelsAndDemodulator();
    return Succeed();
}

void CDevice::PumpDDC2() {
    CChannel& channel = m_channel;
    while (DDCBlock* block = channel.ReadyDDC1Blocks.Pop()) {
        DecimateDDC1Block(&channel, block);
        channel.FreeDDC1Blocks.Push(block);
    }
    while (DDCBlock* block = channel.ReadyDDC2Blocks.Pop()) {
        ProcessDDC2Block(&channel, block->Buffer, block->SampleCount);
        channel.FreeDDC2Blocks.Push(block);
    }
}

// ---- DDC2 offset ----

BOOL WINAPI CDevice::SetDDC2Frequency(int32_t Frequency) {
    if (!RequireOpen()) {
        return FALSE;
    }
    CChannel& channel = m_channel;
    const int32_t offset = StoredOffset(Frequency, m_driver->IsUserInverted());
    if (offset != channel.DDC2Offset) {
        channel.DDC2Offset = offset;
        if (channel.DDC2Mode == CChannel::SecondHardwareStream) {
            m_driver->SetDDCFrequency(1, m_ddc1Frequency + static_cast<uint32_t>(offset));
        } else {
            const uint32_t rate = m_ddc1Info.SampleRate;
            channel.RetuneDDC2Oscillator(static_cast<int32_t>(rate),
                                         ReduceFrequency(-int64_t{offset}, rate));
        }
        RetuneFollowUp(&channel);
    }
    return Succeed();
}

BOOL WINAPI CDevice::GetDDC2Frequency(int32_t* Frequency) {
    return RequireOpen() && Report(Frequency, m_channel.DDC2Offset);
}

// ---- Threads ----

unsigned __stdcall CDevice::DecimationThreadProc(void* channel) {
    auto* c = static_cast<CChannel*>(channel);
    c->Device->DecimationThreadBody(c);
    return 0;
}

unsigned __stdcall CDevice::ProcessingThreadProc(void* channel) {
    auto* c = static_cast<CChannel*>(channel);
    c->Device->ProcessingThreadBody(c);
    return 0;
}

void CDevice::DecimationThreadBody(CChannel* channel) {
    const HANDLE waits[] = {channel->DDC2StopEvent, channel->ReadyDDC1Blocks.GetEvent()};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        DDCBlock* block = channel->ReadyDDC1Blocks.Pop();
        if (block != nullptr) {
            DecimateDDC1Block(channel, block);
            channel->FreeDDC1Blocks.Push(block);
        }
    }
}

void CDevice::DecimateDDC1Block(CChannel* channel, DDCBlock* block) {
    EnterCriticalSection(&channel->DDC2OscillatorLock);
    channel->DDC2Oscillator.Mix(block->Buffer, block->SampleCount);
    LeaveCriticalSection(&channel->DDC2OscillatorLock);
    const uint32_t count = channel->Decimator.Process(block->Buffer, block->SampleCount);
    channel->Reblock(block->Buffer, count, false);
}

void CDevice::ProcessingThreadBody(CChannel* channel) {
    const HANDLE waits[] = {channel->DDC2StopEvent, channel->ReadyDDC2Blocks.GetEvent()};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        DDCBlock* block = channel->ReadyDDC2Blocks.Pop();
        if (block != nullptr) {
            ProcessDDC2Block(channel, block->Buffer, block->SampleCount);
            channel->FreeDDC2Blocks.Push(block);
        }
    }
}

// ---- The chain of one block ----

void CDevice::ProcessDDC2Block(CChannel* channel, float* block, uint32_t sampleCount) {
    AutoLock hold(&m_callbackLock);
    IK317DeviceCallback* callback = m_callback.load(std::memory_order_relaxed);
    // The callbacks below run on this thread, which the stop operations would join.
    CallbackScope scope(this);
    if (callback != nullptr) {
        callback->DDC2StreamCallback(this, block, sampleCount);
    }
    float peak = 0.0f;
    float rms = 0.0f;
    {
        ChannelLock locked(*channel);
        // The blanker's copy holds one DDC2 block: a longer block is run in pieces.
        const uint32_t piece = std::max(channel->DDC2SamplesPerBuffer, 1u);
        float* copy = channel->NoiseBlankerBuffer.Floats();
        for (uint32_t done = 0; copy != nullptr && done < sampleCount; done += piece) {
            const uint32_t n = std::min(piece, sampleCount - done);
            channel->RunIfChain(block + 2 * size_t{done}, n, copy);
        }
        channel->ApplyGainStage(block, sampleCount);
        peak = channel->SignalLevelPeak;
        rms = channel->SignalLevelRMS;
    }
    if (callback != nullptr) {
        callback->DDC2PreprocessedStreamCallback(this, block, sampleCount, peak, rms);
    }
    ChannelLock locked(*channel);
    channel->DemodulateBlock(block, sampleCount, callback);
}
