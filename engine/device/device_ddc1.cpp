// DDC1 streaming of the receiver object: start in two halves, stop, phase, and the block entry
// that converts each block, feeds the channels that take DDC1 data and calls the application.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/device/callback_scope.h"
#include "engine/device/ddc1_conversion.h"
#include "engine/device/device.h"
#include "engine/device/operation_result.h"
#include "engine/transport/driver.h"

// The second half runs only if the first succeeds, and RunDDC1 undoes the preparation itself when
// it fails.
BOOL WINAPI CDevice::StartDDC1(uint32_t SamplesPerBuffer) {
    return PrepareDDC1(SamplesPerBuffer) && RunDDC1();
}

BOOL CDevice::PrepareDDC1(uint32_t samplesPerBuffer) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (samplesPerBuffer == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (m_ddc1Running) {
        // A stream of the same size is kept, but a playback is replaced even when the sizes match,
        // since the hardware has to become the source.
        if (samplesPerBuffer == m_samplesPerBuffer && !m_ddc1Playback) {
            return Succeed();
        }
        // The stop is refused from within this receiver's own callback. The start then fails too,
        // and the old stream goes on.
        if (!StopDDC1()) {
            return FALSE;
        }
    }
    // The DDC2 mode, phase and frequency are all set before StartChannel, so the first block
    // already arrives with the right tuning.
    PrepareDDC2ForStart();
    m_driver->SetDDCPhase(m_hardwareChannel, m_ddc1Phase);
    m_driver->SetDDCFrequency(m_hardwareChannel, m_ddc1Frequency);
    if (!AllocateDDC1Buffers(samplesPerBuffer)) {
        return FALSE;
    }
    m_ddc1Running = true;
    if (!m_driver->StartChannel(m_hardwareChannel, m_ddc1Type, samplesPerBuffer)) {
        // The error is read as the argument, before the clean-up inside AbandonStart can overwrite
        // it.
        return AbandonStart(GetLastError());
    }
    return Succeed();
}

void CDevice::PrepareDDC2ForStart() {
    // For these types the second hardware channel supplies DDC2, tuned to the sum of both
    // frequencies: DDC1 at 10000000 with an offset of -5000 puts channel 1 at 9995000.
    if (m_ddc1Type >= kFirstWidebandType) {
        m_channel.DDC2Mode = CChannel::SecondHardwareStream;
        m_driver->SetDDCPhase(1, 0.0);
        m_driver->SetDDCFrequency(1, m_ddc1Frequency + m_channel.DDC2Offset);
        return;
    }
    UseSoftwareDDC2();
}

void CDevice::UseSoftwareDDC2() {
    // Equal types need no rate change, so StartDDC2Threads creates the decimation thread only for
    // the Resampled mode.
    m_channel.DDC2Mode = m_ddc1Type == m_ddc2Type ? CChannel::SameRate : CChannel::Resampled;
    // The oscillator runs at the negated offset to bring the wanted signal to zero: for an offset
    // of 5000 it turns at -5000.
    m_channel.RetuneDDC2Oscillator(static_cast<int32_t>(m_ddc1Info.SampleRate),
                                   -m_channel.DDC2Offset);
}

BOOL CDevice::AllocateDDC1Buffers(uint32_t samplesPerBuffer) {
    m_samplesPerBuffer = samplesPerBuffer;
    // Each sample is a pair of floats, so 1024 samples take 8192 bytes. The count is widened first
    // to keep the product from wrapping in 32 bits. If either step fails, both resources are
    // released.
    if (!m_floatBuffer.Allocate(size_t{samplesPerBuffer} * 2 * sizeof(float)) ||
        !m_mixerTable.Build(m_ddc2Info.SampleRate)) {
        ReleaseDDC1Buffers();
        return Fail(ERROR_OUTOFMEMORY);
    }
    return TRUE;
}

// The hardware channel is not stopped here: a caller whose StartChannel succeeded must stop it
// first, as RunDDC1 does.
BOOL CDevice::AbandonStart(DWORD error) {
    m_ddc1Running = false;
    ReleaseDDC1Buffers();
    return Fail(error);
}

void CDevice::ReleaseDDC1Buffers() {
    m_mixerTable.Release();
    m_floatBuffer.Free();
}

BOOL CDevice::RunDDC1() {
    // Without a prepared stream there is nothing to run, and the call still succeeds.
    if (m_ddc1Running) {
        const DWORD error = m_driver->RunChannel(m_hardwareChannel);
        if (error != ERROR_SUCCESS) {
            m_driver->StopChannel(m_hardwareChannel);
            return AbandonStart(error);
        }
    }
    return Succeed();
}

BOOL WINAPI CDevice::StopDDC1() {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (m_ddc1Running) {
        // Stopping joins the thread that runs this receiver's callbacks.
        if (RefuseFromOwnCallback()) {
            return FALSE;
        }
        // Later stages first: DDC2 stops audio, then itself; then the stream that feeds them.
        StopDDC2();
        if (m_ddc1Playback) {
            StopPlayback();
        } else {
            m_driver->StopChannel(m_hardwareChannel);
        }
        // Cleared only after StopDDC2, which releases the mixer table itself when it finds DDC1
        // not running. The buffers go last, once no source can deliver a block into them.
        m_ddc1Running = false;
        ReleaseDDC1Buffers();
    }
    return Succeed();
}

// ---- Phase ----

BOOL CDevice::SetDDC1Phase(double degrees) {
    if (!RequireOpen()) {
        return FALSE;
    }
    // fmod keeps the sign, so negative results are moved up by a full turn: -90 becomes 270, and
    // 450 becomes 90.
    double phase = std::fmod(degrees, 360.0);
    if (phase < 0.0) {
        phase += 360.0;
    }
    if (phase != m_ddc1Phase) {
        // The driver is told only while the hardware streams; otherwise PrepareDDC1 sends the
        // stored phase at the next start. If the driver refuses, the stored phase stays as it was.
        if (m_ddc1Running && !m_ddc1Playback && !m_driver->SetDDCPhase(m_hardwareChannel, phase)) {
            return FALSE;
        }
        m_ddc1Phase = phase;
    }
    return Succeed();
}

// Reported in (-180, 180].
BOOL CDevice::GetDDC1Phase(double* degrees) {
    // A stored 270 is reported as -90, while 180 stays 180.
    return RequireOpen() &&
           Report(degrees, m_ddc1Phase > 180.0 ? m_ddc1Phase - 360.0 : m_ddc1Phase);
}

// ---- Block entry ----

void CDevice::OnStreamData(uint32_t hardwareChannel, void* data, uint32_t sampleCount) {
    // A block from another hardware channel is the second stream, which carries DDC2 data and
    // skips the DDC1 conversion.
    if (hardwareChannel == m_hardwareChannel) {
        ProcessDDC1Block(data, sampleCount);
    } else {
        m_channel.TakeSecondStreamBlock(data, sampleCount);
    }
}

void CDevice::OnStreamFloatData(float* pairs, uint32_t sampleCount) {
    m_channel.TakeFloatBlock(pairs, sampleCount);
}

void CDevice::ProcessDDC1Block(void* data, uint32_t sampleCount) {
    // The buffers hold samples-per-buffer samples; a longer block is cut, never overrun.
    sampleCount = std::min(sampleCount, m_samplesPerBuffer);
    // Held until every channel has taken the block, so once RemoveActiveChannel returns, no DDC1
    // block is still being handed to that channel.
    EnterCriticalSection(&m_activeChannelsLock);
    if (!m_activeChannels.empty()) {
        // Converted once into a shared buffer that all channels read; with no active channel the
        // work is skipped.
        ConvertDDC1Block(data, sampleCount, m_ddc1Info.BitsPerSample, m_floatBuffer.Floats());
        for (CChannel* channel : m_activeChannels) {
            channel->TakeDDC1Block(m_floatBuffer.Floats(), sampleCount);
        }
    }
    LeaveCriticalSection(&m_activeChannelsLock);
    // Called after the channel list is unlocked, so a slow application callback doesn't hold up
    // adding or removing channels. It gets the unconverted data with the shortened count.
    DeliverDDC1Callback(data, sampleCount);
}

void CDevice::DeliverDDC1Callback(void* data, uint32_t sampleCount) {
    // ProcessDDC2Block takes the same lock around its callbacks, so DDC1 and DDC2 callbacks of one
    // receiver don't overlap.
    AutoLock hold(&m_callbackLock);
    IK317DeviceCallback* callback = m_callback.load(std::memory_order_relaxed);
    if (callback != nullptr) {
        // Marks this thread as being inside a callback, which lets the stop operations refuse
        // instead of waiting for themselves.
        CallbackScope scope(this);
        callback->DDC1StreamCallback(this, data, sampleCount, m_ddc1Info.BitsPerSample);
    }
}

BOOL CDevice::AddActiveChannel(CChannel* channel) {
    bool added = true;
    EnterCriticalSection(&m_activeChannelsLock);
    // The exception is caught here because unwinding would leave the critical section locked; the
    // caller gets an error code instead.
    try {
        m_activeChannels.push_back(channel);
    } catch (const std::bad_alloc&) {
        added = false;
    }
    LeaveCriticalSection(&m_activeChannelsLock);
    return added ? Succeed() : Fail(ERROR_OUTOFMEMORY);
}

void CDevice::RemoveActiveChannel(CChannel* channel) {
    EnterCriticalSection(&m_activeChannelsLock);
    // Erasing a channel that isn't in the list does nothing. StopDDC2Threads relies on this when a
    // start fails before the channel was added.
    std::erase(m_activeChannels, channel);
    LeaveCriticalSection(&m_activeChannelsLock);
}
