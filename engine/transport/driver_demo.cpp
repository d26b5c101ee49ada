/*
 * Stands in for a receiver by answering requests locally and synthesising the samples itself.
 * StartStream allocates one block per channel, StreamThread refills it and hands it to Owner at
 * the pace of the sample rate, and StopStream frees it once the base class has stopped the stream.
 * Playback runs the other way: PlaybackThread takes filled blocks, and PlayBlock widens, mixes,
 * filters and delivers each one in place. PlaybackLock exists only from StartPlayback to
 * StopPlayback, and the oscillator is shared under it with SetPlaybackFrequency.
 */
#include "engine/transport/driver_demo.h"

#include "engine/device/exact_sample_rate.h"
#include "engine/device/operation_result.h"
#include "engine/transport/demo_playback_plan.h"
#include "engine/transport/demo_signal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kStatusModeOfDemo = 2;
constexpr uint32_t kWindowBlackmanNuttall = 11;

// 16-bit I/Q pairs at the start of the block become float pairs * 2^-15, last to first so that
// the block can widen in place.
void WidenToFloats(float* block, uint32_t pairs) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    // Writing float k touches bytes 4k to 4k+3, while the inputs still unread end at byte 2k-1.
    // With 2 pairs, k = 3 reads bytes 6-7 and writes 12-15; going upwards, k = 0 would overwrite
    // the second input. Zero pairs do nothing.
    for (size_t k = 2 * size_t{pairs}; k-- > 0;) {
        int16_t v;
        std::memcpy(&v, bytes + 2 * k, sizeof v);
        block[k] = v * 3.0517578125e-05f;
    }
}

// The playback oscillator runs at minus the playback frequency, negated modulo 2^32 so that
// no frequency overflows.
int32_t MixerFrequency(uint32_t hz) {
    // 1000 gives -1000; 3000000000 gives 1294967296, the same value modulo 2^32.
    return static_cast<int32_t>(0u - hz);
}

} // namespace

CDriverDemo::CDriverDemo(CDriverOwner* owner) : CDriver(owner) {
    std::memset(Record.DevicePath, 0, sizeof Record.DevicePath);
    Record.Interface = 0;
    StatusMode = kStatusModeOfDemo;
    PlaybackFilter.SetFilterType(FirLowPass);
    PlaybackFilter.SetWindow(kWindowBlackmanNuttall);
}

// Stops what still runs while the generator and playback bodies exist.
CDriverDemo::~CDriverDemo() {
    StopChannel(0);
    StopChannel(1);
    EndPlayback();
}

DWORD CDriverDemo::ArmSync(uint32_t) {
    return ERROR_SUCCESS;
}
DWORD CDriverDemo::FireSync(uint32_t) {
    return ERROR_SUCCESS;
}
BOOL CDriverDemo::WaitOverlapped(OVERLAPPED*) {
    return TRUE;
}
void CDriverDemo::CancelIo() {}
BOOL CDriverDemo::IsDemo() {
    return TRUE;
}

BOOL CDriverDemo::SetPlaybackFrequency(uint32_t hz) {
    // The lock is initialised only by StartPlayback, so it must not be entered while playback is
    // idle; the next start loads the oscillator from the playback record instead.
    if (Playback().Running) {
        EnterCriticalSection(&PlaybackLock);
        PlaybackOscillator.SetFrequency(MixerFrequency(hz));
        LeaveCriticalSection(&PlaybackLock);
    }
    return CDriver::SetPlaybackFrequency(hz);
}

BOOL CDriverDemo::GetCalibrationCurve(uint32_t, uint32_t, float* values, uint32_t count) {
    if (!values)
        return Fail(ERROR_INVALID_PARAMETER);
    std::fill(values, values + count, 0.0f);
    return Succeed();
}

BOOL CDriverDemo::IsConnected() {
    return Succeed();
}

BOOL CDriverDemo::SetInverted(BOOL inverted) {
    // The flag is only stored: StreamThread passes neither inversion flag to the generator.
    UserInverted = inverted != 0;
    return Succeed();
}

BOOL CDriverDemo::SetZoneInverted(BOOL inverted) {
    ZoneInverted = inverted != 0;
    return Succeed();
}

DWORD CDriverDemo::Open() {
    std::memset(Record.SerialNumber, 0, sizeof Record.SerialNumber);
    // Six characters are copied without a terminator; the zeros written just before supply it.
    std::memcpy(Record.SerialNumber, "DEMO  ", 6);
    Record.VersionB = 0;
    Record.VersionA = 0;
    Record.ReservedByte = 0;
    return ERROR_SUCCESS;
}

DWORD CDriverDemo::SetPower(BOOL) {
    return ERROR_SUCCESS;
}
DWORD CDriverDemo::SetStatusMode(uint8_t) {
    return ERROR_SUCCESS;
}

DWORD CDriverDemo::SetCoherentMode(uint32_t mode) {
    return mode == 0 ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

void CDriverDemo::RefreshTuning() {}

DWORD CDriverDemo::StartStream(DDCStream* stream) {
    int32_t*& buffer = Buffers[stream->Channel];
    // 8 bytes per pair, two int32 each: 4096 pairs take 32768 bytes. The block must exist before
    // the base start, because StreamThread fetches the pointer once, ahead of its loop.
    buffer = static_cast<int32_t*>(VirtualAlloc(nullptr, size_t{stream->SamplesPerBuffer} * 8,
                                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buffer)
        return ERROR_OUTOFMEMORY;
    if (DWORD error = CDriver::StartStream(stream)) {
        VirtualFree(buffer, 0, MEM_RELEASE);
        // A cleared slot keeps a later StopStream from freeing the block twice.
        buffer = nullptr;
        return error;
    }
    return ERROR_SUCCESS;
}

DWORD CDriverDemo::RunStream(DDCStream*) {
    return ERROR_SUCCESS;
}

void CDriverDemo::StopStream(DDCStream* stream) {
    // The base stop comes first, since the generator writes into the block until its thread has
    // ended.
    CDriver::StopStream(stream);
    int32_t*& buffer = Buffers[stream->Channel];
    if (buffer)
        VirtualFree(buffer, 0, MEM_RELEASE);
    buffer = nullptr;
}

// The generator: one block every Interval counter ticks after the previous wake-up, at least
// 1 ms apart; it does not catch up on lateness.
void CDriverDemo::StreamThread(DDCStream* stream) {
    DemoSignal signal(stream->Info.SampleRate);
    SignalReady(stream);

    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const LONGLONG F = frequency.QuadPart;
    // Ticks per block, multiplied in 64 bits before dividing: at F = 10000000, 8192 pairs at
    // 1000000 per second give 81920 ticks. The sample rate must not be zero.
    const LONGLONG Interval =
        F * LONGLONG{stream->SamplesPerBuffer} / LONGLONG{stream->Info.SampleRate};
    // Dating the previous wake-up one interval back makes the first wait the 1 ms minimum.
    LONGLONG PrevCounter = now.QuadPart - Interval;

    int32_t* samples = Buffers[stream->Channel];
    for (;;) {
        QueryPerformanceCounter(&now);
        LONGLONG Counter = now.QuadPart;
        // Time spent generating and delivering is deducted: if 21920 of 81920 ticks are gone at F
        // = 10000000, the wait is 6 ms.
        LONGLONG waitMs = std::max<LONGLONG>((Interval - (Counter - PrevCounter)) * 1000 / F, 1);
        if (WaitForSingleObject(stream->StopEvent, static_cast<DWORD>(waitMs)) != WAIT_TIMEOUT)
            break;
        QueryPerformanceCounter(&now);
        PrevCounter = now.QuadPart;
        // The centre is read at every block, so that a retune takes effect at the next one.
        signal.Generate(samples, stream->SamplesPerBuffer,
                        stream->Frequency.load(std::memory_order_relaxed), stream->Info.Bandwidth,
                        stream->Info.BitsPerSample);
        Owner->OnStreamData(stream->Channel, samples, stream->SamplesPerBuffer);
    }
}

// ---- The transport's own playback stream ----

// The filter and the oscillator are the running thread's: a second start leaves them alone.
DWORD CDriverDemo::StartPlayback() {
    const PlaybackStream& playback = Playback();
    if (playback.Running)
        return ERROR_BUSY;
    if (!IsPlaybackType(playback.DDCType))
        return ERROR_INVALID_PARAMETER;
    PlaybackFilter.SetResampling(1, 1);
    PlaybackFilter.Reset();
    // The first stage of every row resamples by 1/20.
    PrepareResampler(PlaybackFilter, ExactSampleRate(playback.Info.SampleRate),
                     PlaybackPlanFor(playback.DDCType).Stages[0]);
    PlaybackOscillator.SetRate(static_cast<int32_t>(playback.Info.SampleRate));
    PlaybackOscillator.SetFrequency(
        MixerFrequency(playback.Frequency.load(std::memory_order_relaxed)));
    // The filter, oscillator and lock are all ready before the base start, because PlayBlock uses
    // them from the first block on.
    InitializeCriticalSection(&PlaybackLock);
    if (DWORD error = CDriver::StartPlayback()) {
        DeleteCriticalSection(&PlaybackLock);
        return error;
    }
    return ERROR_SUCCESS;
}

void CDriverDemo::StopPlayback() {
    // The lock goes last, as PlayBlock may enter it until the base stop returns. This needs a
    // preceding successful StartPlayback.
    CDriver::StopPlayback();
    DeleteCriticalSection(&PlaybackLock);
}

void CDriverDemo::PlaybackThread() {
    PlaybackStream& playback = PlaybackRecord;
    // With both events signalled the lower index wins, so a stop takes precedence over blocks
    // still queued.
    HANDLE waits[] = {playback.StopEvent, playback.FilledBlocks.GetEvent()};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (float* block = playback.FilledBlocks.Pop()) {
            PlayBlock(block);
            playback.FreeBlocks.Push(block);
        }
    }
}

// The block arrives with 4 bytes per pair but must have room for 8. The lock covers the mixing
// alone, so a retune never waits for the filter or the delivery.
void CDriverDemo::PlayBlock(float* block) {
    const uint32_t n = Playback().SamplesPerBuffer;
    WidenToFloats(block, n);
    EnterCriticalSection(&PlaybackLock);
    PlaybackOscillator.Mix(block, n);
    LeaveCriticalSection(&PlaybackLock);
    int32_t produced = PlaybackFilter.Filter(block, block, static_cast<int32_t>(n));
    // A negative result counts as no samples; cast directly, it would become a huge count.
    DeliverPlaybackSamples(block, static_cast<uint32_t>(std::max(produced, 0)));
}
