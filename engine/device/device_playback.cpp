// DDC1 playback: recorded DDC1 data that the application supplies block by block on the
// playback thread, paced at the DDC1 sample rate and fed to the DDC1 block entry exactly as a
// block from the hardware would be, so that the DDC1 callback and the whole chain behind DDC2
// run on it.
#include <climits>

#include "engine/device/callback_scope.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/device.h"
#include "engine/device/operation_result.h"
#include "engine/device/playback_pacer.h"

namespace {

// Blocks are whole multiples of 64 samples up to this DDC1 bandwidth, of 1024 above it.
constexpr uint32_t kNarrowBandwidth = 4000000;
// A block's float copy takes n x 8 bytes, counted in 32 bits.
constexpr uint64_t kMaxBlockSamples = UINT32_MAX / 8;
// How long the thread waits when it has nothing to fetch and no credit to play.
constexpr DWORD kIdleWaitMs = 5;

uint64_t PlaybackBlockSize(uint32_t requested, uint32_t bandwidth) {
    const uint64_t step = bandwidth <= kNarrowBandwidth ? 64 : 1024;
    const uint64_t samples = requested == 0 ? step : requested;
    return (samples + step - 1) / step * step;
}

bool ValidPlaybackBits(uint32_t bits) {
    return bits == 0 || bits == 16 || bits == 32;
}

} // namespace

BOOL WINAPI CDevice::StartDDC1Playback(uint32_t SamplesPerBuffer, uint32_t BitsPerSample) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (!m_power) {
        return Fail(ERROR_NOT_READY);
    }
    const uint64_t samples = PlaybackBlockSize(SamplesPerBuffer, m_ddc1Info.Bandwidth);
    if (!ValidPlaybackBits(BitsPerSample) || samples > kMaxBlockSamples) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Live DDC1, or an earlier playback, ends first.
    if (!StopDDC1()) {
        return FALSE;
    }
    const uint32_t bits = BitsPerSample != 0 ? BitsPerSample : m_ddc1Info.BitsPerSample;
    UseSoftwareDDC2();
    const DWORD error = StartPlaybackThread(static_cast<uint32_t>(samples), bits);
    if (error != ERROR_SUCCESS) {
        m_ddc1Running = false;
        ReleasePlayback();
        ReleaseDDC1Buffers();
        return Fail(error);
    }
    return Succeed();
}

// Events, buffers and the thread; on failure the caller releases what was made.
DWORD CDevice::StartPlaybackThread(uint32_t samples, uint32_t bits) {
    m_playbackStopRequest = false;
    m_playbackStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_playbackStopEvent == nullptr) {
        return GetLastError();
    }
    m_playbackResumeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_playbackResumeEvent == nullptr) {
        return GetLastError();
    }
    if (!AllocateDDC1Buffers(samples)) {
        return ERROR_OUTOFMEMORY;
    }
    const size_t bytes = size_t{samples} * 2 * (bits / 8);
    for (PageBuffer& buffer : m_playbackBuffers) {
        if (!buffer.Allocate(bytes)) {
            return ERROR_OUTOFMEMORY;
        }
    }
    // In force before the thread runs: it plays blocks of the playback width, and what its
    // callbacks may ask of the receiver sees playback running.
    m_ddc1Info.BitsPerSample = bits;
    EnterCriticalSection(&m_playbackLock);
    m_ddc1Playback = true;
    m_ddc1Running = true;
    LeaveCriticalSection(&m_playbackLock);
    return StartAboveNormalThread(PlaybackThreadProc, this, &m_playbackThread);
}

// Called by StopDDC1 once DDC2 has stopped.
void CDevice::StopPlayback() {
    m_playbackStopRequest = true;
    SetEvent(m_playbackStopEvent);
    WaitForSingleObject(m_playbackThread, INFINITE);
    CloseHandle(m_playbackThread);
    m_playbackThread = nullptr;
    ReleasePlayback();
}

// The thread has ended or never started.
void CDevice::ReleasePlayback() {
    EnterCriticalSection(&m_playbackLock);
    m_ddc1Playback = false;
    m_playbackPaused = false;
    for (HANDLE* event : {&m_playbackStopEvent, &m_playbackResumeEvent}) {
        if (*event != nullptr) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    LeaveCriticalSection(&m_playbackLock);
    for (PageBuffer& buffer : m_playbackBuffers) {
        buffer.Free();
    }
    m_ddc1Info.BitsPerSample = DDCTypeTable[m_ddc1Type].BitsPerSample;
}

// Pause and resume run under the playback lock, so that two threads pausing and resuming at
// once leave the flag and the resume event agreeing.
BOOL WINAPI CDevice::PauseDDC1Playback() {
    if (!RequireOpen()) {
        return FALSE;
    }
    EnterCriticalSection(&m_playbackLock);
    if (m_ddc1Playback && !m_playbackPaused) {
        ResetEvent(m_playbackResumeEvent);
        m_playbackPaused = true;
        ++m_playbackPauses;
    }
    LeaveCriticalSection(&m_playbackLock);
    return Succeed();
}

BOOL WINAPI CDevice::ResumeDDC1Playback() {
    if (!RequireOpen()) {
        return FALSE;
    }
    EnterCriticalSection(&m_playbackLock);
    if (m_ddc1Playback && m_playbackPaused) {
        m_playbackPaused = false;
        SetEvent(m_playbackResumeEvent);
    }
    LeaveCriticalSection(&m_playbackLock);
    return Succeed();
}

// ---- The playback thread ----

unsigned __stdcall CDevice::PlaybackThreadProc(void* device) {
    static_cast<CDevice*>(device)->PlaybackThreadBody();
    return 0;
}

// Asks for up to two blocks ahead and plays them as the credit allows. Ends on the stop
// request, when the application has marked its last block and that block has played, or when
// no callback is set to ask; the receiver stays in playback until StopDDC1.
void CDevice::PlaybackThreadBody() {
    const uint32_t samples = m_samplesPerBuffer;
    const uint32_t bits = m_ddc1Info.BitsPerSample;
    PlaybackPacer pacer(samples, m_ddc1Info.SampleRate);
    uint32_t fillIndex = 0;
    uint32_t playIndex = 0;
    uint32_t filled = 0;
    bool more = true;
    uint32_t seenPauses = m_playbackPauses;
    while (more || filled > 0) {
        if (m_playbackStopRequest) {
            return;
        }
        while (filled > 0 && pacer.CanPlay()) {
            ProcessDDC1Block(m_playbackBuffers[playIndex].Floats(), samples);
            playIndex ^= 1;
            --filled;
            pacer.Spend();
            if (m_playbackStopRequest) {
                break;
            }
        }
        if (more && filled < kPlaybackBuffers) {
            while (more && filled < kPlaybackBuffers && !m_playbackStopRequest) {
                const PlaybackRequest request =
                    RequestPlaybackBlock(m_playbackBuffers[fillIndex].Floats(), samples, bits);
                if (request == PlaybackRequest::NoCallback) {
                    return;
                }
                more = request == PlaybackRequest::More;
                fillIndex ^= 1;
                ++filled;
            }
        } else if (WaitForSingleObject(m_playbackStopEvent, kIdleWaitMs) == WAIT_OBJECT_0) {
            return;
        }
        bool waited = false;
        if (m_playbackPaused) {
            const HANDLE waits[] = {m_playbackStopEvent, m_playbackResumeEvent};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                return;
            }
            waited = true;
        }
        // A pause earns no credit, also one that came and went between two looks at the flag.
        const uint32_t pauses = m_playbackPauses;
        if (waited || pauses != seenPauses) {
            seenPauses = pauses;
            pacer.Restart();
        }
        pacer.Accrue();
    }
}

// The next block from the application, under the callback lock held shared.
CDevice::PlaybackRequest CDevice::RequestPlaybackBlock(void* buffer, uint32_t samples,
                                                       uint32_t bits) {
    AutoLock hold(&m_callbackLock);
    IK317DeviceCallback* callback = m_callback.load(std::memory_order_relaxed);
    if (callback == nullptr) {
        return PlaybackRequest::NoCallback;
    }
    // The stop operations join this thread: the callback must not run them on its receiver.
    CallbackScope scope(this);
    return callback->DDC1PlaybackStreamCallback(this, buffer, samples, bits)
               ? PlaybackRequest::More
               : PlaybackRequest::Last;
}
