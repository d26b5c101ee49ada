/*
 * Runs the threads behind a receiver's streams and supplies do-nothing or refusing defaults for
 * optional operations. A start fills in the stream's record, creates its events and thread, and
 * for a hardware channel waits until the thread reports ready; a stop signals the stop event,
 * joins the thread and only then frees what it used. Playback blocks circulate between a free and
 * a filled queue, and the resampled pairs gather in one output buffer that goes to the owner when
 * full. Public wrappers check arguments, power and the calling thread first, because a stream
 * thread cannot join itself.
 */
#include "engine/transport/driver.h"

#include "engine/device/ddc_type_table.h"
#include "engine/device/operation_result.h"
#include "engine/transport/demo_playback_plan.h"

#include <process.h>

#include <cstring>
#include <iterator>

namespace {

// Each default is the lowest type its stream serves, so Info holds a valid row even before the
// first start.
constexpr uint32_t kDefaultChannel0Type = 19;
constexpr uint32_t kDefaultChannel1Type = 0;
constexpr uint32_t kDefaultPlaybackType = 22;
constexpr uint32_t kWindowBlackmanNuttall = 11;

// Clearing the handle lets cleanup paths call this for handles that were never created or are
// already closed.
void CloseAndClear(HANDLE& handle) {
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

void* AllocatePages(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

template <class T>
void FreePages(T*& pages) {
    if (pages)
        VirtualFree(pages, 0, MEM_RELEASE);
    pages = nullptr;
}

// The type indexes the table unchecked, so callers validate it first: StartChannel against
// kDDCTypeCount, ConfigurePlayback against 22..32.
void SetType(DDCStream& stream, uint32_t type) {
    stream.DDCType = type;
    stream.Info = DDCTypeTable[type];
}

bool IsThreadOf(const DDCStream& stream) {
    return stream.Thread && stream.ThreadId == GetCurrentThreadId();
}

} // namespace

CDriver::CDriver(CDriverOwner* owner) : Owner(owner) {
    Record.ReservedWord = 1;
    Record.DDC1TypeCount = kDDCTypeCount;
    for (uint32_t channel = 0; channel < 2; ++channel) {
        Streams[channel].Transport = this;
        Streams[channel].Channel = channel;
    }
    SetType(Streams[0], kDefaultChannel0Type);
    SetType(Streams[1], kDefaultChannel1Type);
    PlaybackRecord.Transport = this;
    SetType(PlaybackRecord, kDefaultPlaybackType);
    // Filter type and window are set once here; PrepareResampler changes only rates, taps and
    // cut-off.
    for (TFIR_F32_2CH* filter : {&PlaybackRecord.Stage1, &PlaybackRecord.Stage2}) {
        filter->SetFilterType(FirLowPass);
        filter->SetWindow(kWindowBlackmanNuttall);
    }
}

// A concrete transport stops its streams in its own destructor, while its thread bodies still
// exist; this only joins what might be left.
CDriver::~CDriver() {
    // Harmless for a channel that is already stopped: JoinThread finds no thread and just clears
    // Running.
    for (DDCStream& stream : Streams)
        CDriver::StopStream(&stream);
    if (PlaybackRecord.Running)
        CDriver::StopPlayback();
}

// ---- Defaults of the optional operations ----

BOOL CDriver::SetPlaybackFrequency(uint32_t hz) {
    // Relaxed order is enough because the frequency is a single value that publishes no other
    // data.
    PlaybackRecord.Frequency.store(hz, std::memory_order_relaxed);
    return Succeed();
}

BOOL CDriver::SetDDCPhase(uint32_t channel, double degrees) {
    if (!ValidChannel(channel))
        return Fail(ERROR_INVALID_PARAMETER);
    Streams[channel].Phase = degrees;
    return Succeed();
}

BOOL CDriver::SetDDCFrequency(uint32_t channel, uint32_t hz) {
    if (!ValidChannel(channel))
        return Fail(ERROR_INVALID_PARAMETER);
    Streams[channel].Frequency.store(hz, std::memory_order_relaxed);
    return Succeed();
}

// The pipe defaults refuse the call, whereas the ADC and COM port defaults below report success or
// idle without doing anything, so common code can call them on a transport that lacks those parts.
DWORD CDriver::WritePipe(uint32_t, void*, uint32_t) {
    return ERROR_INVALID_FUNCTION;
}
DWORD CDriver::ReadPipe(uint32_t, void*, uint32_t) {
    return ERROR_INVALID_FUNCTION;
}
DWORD CDriver::AbortReadPipe(uint32_t) {
    return ERROR_INVALID_FUNCTION;
}
DWORD CDriver::InitADC() {
    return ERROR_SUCCESS;
}
uint32_t CDriver::IsADCBusy() {
    return 0;
}
uint16_t CDriver::GetADCStatus() {
    return 0;
}
DWORD CDriver::WriteADCControl(uint16_t) {
    return ERROR_SUCCESS;
}
DWORD CDriver::OpenCOMPort(uint32_t) {
    return ERROR_SUCCESS;
}
DWORD CDriver::CloseCOMPort() {
    return ERROR_SUCCESS;
}
uint32_t CDriver::IsCOMPortOpened() {
    return 0;
}
// Success here leaves the buffer untouched; GetCOMPortRxWaiting gives 0, so a caller that asks
// first has nothing to read.
DWORD CDriver::ReadFromCOMPort(void*, uint32_t) {
    return ERROR_SUCCESS;
}
DWORD CDriver::WriteToCOMPort(void*, uint32_t) {
    return ERROR_SUCCESS;
}
uint32_t CDriver::GetCOMPortRxWaiting() {
    return 0;
}
uint32_t CDriver::GetCOMPortTxWaiting() {
    return 0;
}
void CDriver::LoadCalibration() {}
float CDriver::GetCalibrationValue(uint32_t) {
    return 0.0f;
}
HANDLE CDriver::GetHandle() {
    return nullptr;
}

// ---- Hardware channels ----

bool CDriver::ValidChannel(uint32_t channel) const {
    return channel < std::size(Streams);
}

bool CDriver::OnOwnThread() const {
    return IsThreadOf(Streams[0]) || IsThreadOf(Streams[1]) || IsThreadOf(PlaybackRecord);
}

BOOL CDriver::StartChannel(uint32_t channel, uint32_t type, uint32_t samplesPerBuffer) {
    if (!ValidChannel(channel) || type >= kDDCTypeCount || samplesPerBuffer == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    // Arguments are checked before power, so a bad type gives 87 even on an unpowered transport.
    if (!Powered)
        return Fail(ERROR_NOT_READY);
    if (channel == 0 && PlaybackRecord.Running)
        return Fail(ERROR_BUSY);
    DDCStream& stream = Streams[channel];
    if (stream.Running) {
        if (stream.DDCType == type && stream.SamplesPerBuffer == samplesPerBuffer)
            return Succeed();
        // The old thread must be joined before the record changes, since it reads the same type
        // and block size. A refusal on the stream's own thread leaves the running stream as it
        // was.
        if (!StopChannel(channel))
            return FALSE;
    }
    SetType(stream, type);
    stream.SamplesPerBuffer = samplesPerBuffer;
    DWORD error = StartStream(&stream);
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

DWORD CDriver::RunChannel(uint32_t channel) {
    if (!ValidChannel(channel))
        return ERROR_INVALID_PARAMETER;
    return RunStream(&Streams[channel]);
}

// Fails with ERROR_POSSIBLE_DEADLOCK on the channel's own stream thread, which cannot join
// itself.
BOOL CDriver::StopChannel(uint32_t channel) {
    if (!ValidChannel(channel))
        return Fail(ERROR_INVALID_PARAMETER);
    DDCStream& stream = Streams[channel];
    if (stream.Running) {
        if (IsThreadOf(stream))
            return Fail(ERROR_POSSIBLE_DEADLOCK);
        StopStream(&stream);
    }
    return Succeed();
}

unsigned __stdcall CDriver::StreamThreadProc(void* argument) {
    auto* stream = static_cast<DDCStream*>(argument);
    stream->Transport->StreamThread(stream);
    if (stream->ReadyEvent) // a body that ended without a word must not leave its starter waiting
        SignalReady(stream);
    return 0;
}

void CDriver::SignalReady(DDCStream* stream) {
    // The handle is taken out of the record first, so StreamThreadProc sees null and does not
    // signal or close it a second time.
    HANDLE ready = stream->ReadyEvent;
    stream->ReadyEvent = nullptr;
    SetEvent(ready);
    CloseHandle(ready);
}

// Creates the thread suspended, gives it its priority and resumes it. On failure nothing is
// left and the result is the system's error.
DWORD CDriver::StartThread(DDCStream* stream, unsigned(__stdcall* procedure)(void*), void* argument,
                           int priority) {
    unsigned id = 0;
    auto thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, procedure, argument, CREATE_SUSPENDED, &id));
    // Callers take 0 as success, so a failed creation with no last error still has to give a
    // non-zero code.
    if (!thread)
        return GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    SetThreadPriority(thread, priority);
    // These fields are written while the thread is still suspended, so from its first instruction
    // it finds its own id in the record and OnOwnThread works.
    stream->Thread = thread;
    stream->ThreadId = id;
    stream->Running = 1;
    ResumeThread(thread);
    return ERROR_SUCCESS;
}

// The stream thread queues its first reads (or gives up) before the start returns, so that a
// run request sent next always finds them in place.
DWORD CDriver::StartStream(DDCStream* stream) {
    HANDLE ready = nullptr;
    stream->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stream->ReadyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD error = ERROR_SUCCESS;
    // The stream thread closes its own ready handle in SignalReady, possibly before the wait below
    // begins. The duplicate keeps the event alive for the starter.
    if (!stream->StopEvent || !stream->ReadyEvent ||
        !DuplicateHandle(GetCurrentProcess(), stream->ReadyEvent, GetCurrentProcess(), &ready, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        error = GetLastError();
    else
        error = StartThread(stream, StreamThreadProc, stream, THREAD_PRIORITY_BELOW_NORMAL);
    if (error != ERROR_SUCCESS) {
        // No thread exists on this path, so the starter still owns both events and closes them
        // along with the duplicate.
        CloseAndClear(stream->StopEvent);
        CloseAndClear(stream->ReadyEvent);
        CloseAndClear(ready);
        return error;
    }
    // Either handle ends the wait. Success means only that the thread was created: a body that
    // gave up also wakes the starter, and Running stays set here until the stream is joined.
    HANDLE waits[] = {ready, stream->Thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(ready);
    return ERROR_SUCCESS;
}

// The stop event is closed only after the thread has ended, because the thread may be waiting on
// it. The wait has no time limit, so calling this on the stream's own thread would hang; the
// public wrappers check for that.
void CDriver::JoinThread(DDCStream* stream) {
    if (stream->Thread) {
        SetEvent(stream->StopEvent);
        WaitForSingleObject(stream->Thread, INFINITE);
        CloseAndClear(stream->Thread);
        CloseAndClear(stream->StopEvent);
        stream->ThreadId = 0;
    }
    stream->Running = 0;
}

void CDriver::StopStream(DDCStream* stream) {
    JoinThread(stream);
}

// ---- Power, status mode, coherent mode ----

BOOL CDriver::ChangePower(BOOL on) {
    uint32_t value = on != 0;
    if (value == Powered)
        return Succeed();
    if (!value) {
        // Tested before any stream is touched, so a refused power-off leaves all of them running.
        if (OnOwnThread())
            return Fail(ERROR_POSSIBLE_DEADLOCK);
        StopChannel(0);
        StopChannel(1);
        EndPlayback();
    }
    // If this fails on power-off, Powered keeps its old value but the streams stay stopped.
    if (DWORD error = SetPower(value))
        return Fail(error);
    Powered = value;
    CalibrationVersion = 0;
    CalibrationCount = 0;
    return Succeed();
}

BOOL CDriver::ChangeStatusMode(uint32_t mode) {
    if (mode != StatusMode) {
        if (DWORD error = SetStatusMode(static_cast<uint8_t>(mode)))
            return Fail(error);
        StatusMode = mode;
    }
    return Succeed();
}

BOOL CDriver::ChangeCoherentMode(uint32_t mode) {
    if (mode != CoherentModeValue) {
        if (DWORD error = SetCoherentMode(mode))
            return Fail(error);
        // Stored before the refresh, so tuning code that reads the mode sees the new one.
        CoherentModeValue = mode;
        RefreshTuning();
    }
    return Succeed();
}

// ---- Transport-side playback stream ----

BOOL CDriver::EndPlayback() {
    if (PlaybackRecord.Running) {
        if (IsThreadOf(PlaybackRecord))
            return Fail(ERROR_POSSIBLE_DEADLOCK);
        StopPlayback();
    }
    return Succeed();
}

BOOL CDriver::ConfigurePlayback(uint32_t type, uint32_t samplesPerBuffer) {
    // The buffers of a running stream were sized from these values, so they may change only while
    // it is stopped.
    if (PlaybackRecord.Running)
        return Fail(ERROR_BUSY);
    if (!IsPlaybackType(type) || samplesPerBuffer == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    SetType(PlaybackRecord, type);
    PlaybackRecord.SamplesPerBuffer = samplesPerBuffer;
    PlaybackRecord.OutputCapacity = samplesPerBuffer;
    return Succeed();
}

void CDriver::PrepareStage(uint8_t* enabled, TFIR_F32_2CH& filter, const PlaybackStage& stage,
                           double inputRate) {
    *enabled = IsResampling(stage);
    if (*enabled)
        PrepareResampler(filter, inputRate, stage);
}

unsigned __stdcall CDriver::PlaybackThreadProc(void* transport) {
    static_cast<CDriver*>(transport)->PlaybackThread();
    return 0;
}

// Copes with a partly built stream, as null blocks and handles are skipped. The queues are emptied
// before the pages go, so they keep no pointer to freed memory; the playback thread must have
// ended or never started.
void CDriver::ReleasePlaybackBuffers() {
    PlaybackStream& playback = PlaybackRecord;
    playback.FreeBlocks.Reset();
    playback.FilledBlocks.Reset();
    for (float*& block : playback.Blocks)
        FreePages(block);
    FreePages(playback.Output);
    CloseAndClear(playback.StopEvent);
}

// A second start while it runs would leave the running thread and its buffers orphaned: 170.
DWORD CDriver::StartPlayback() {
    PlaybackStream& playback = PlaybackRecord;
    if (playback.Running)
        return ERROR_BUSY;
    if (!IsPlaybackType(playback.DDCType) || playback.SamplesPerBuffer == 0)
        return ERROR_INVALID_PARAMETER;
    const PlaybackPlan& plan = PlaybackPlanFor(playback.DDCType);
    // The factor 0.05 is the first stage's decimation by 20: a type with a rate of 2,000,000 would
    // feed this stage 100,000 pairs per second.
    PrepareStage(&playback.Stage1Enabled, playback.Stage1, plan.Stages[1],
                 playback.Info.SampleRate * 0.05);
    playback.Stage2Enabled = 0;
    // The last stage takes its input rate from Stage1, so it is considered only when Stage1 has
    // been set up. With the present plan both stay off.
    if (playback.Stage1Enabled)
        PrepareStage(&playback.Stage2Enabled, playback.Stage2, plan.Stages[2],
                     playback.Stage1.GetOutputRate());

    playback.StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!playback.StopEvent)
        return GetLastError();
    // A pair is two floats, 8 bytes; widening to size_t first keeps the product from wrapping at
    // 32 bits.
    playback.Output = static_cast<float*>(AllocatePages(size_t{playback.OutputCapacity} * 8));
    playback.OutputFill = 0;
    playback.FreeBlocks.Reset();
    playback.FilledBlocks.Reset();
    for (float*& block : playback.Blocks) {
        block = static_cast<float*>(AllocatePages(size_t{playback.SamplesPerBuffer} * 8));
        if (block)
            playback.FreeBlocks.Push(block);
    }
    if (!playback.Output || !playback.Blocks[0] || !playback.Blocks[1]) {
        ReleasePlaybackBuffers();
        return ERROR_OUTOFMEMORY;
    }
    // The thread starts last, since it may use the queues, filters and output at once.
    if (DWORD error =
            StartThread(&playback, PlaybackThreadProc, this, THREAD_PRIORITY_ABOVE_NORMAL)) {
        ReleasePlaybackBuffers();
        return error;
    }
    return ERROR_SUCCESS;
}

void CDriver::StopPlayback() {
    JoinThread(&PlaybackRecord);
    ReleasePlaybackBuffers();
}

// Waits while both blocks are in use, which holds the caller to the pace of the playback thread.
// The samples must cover SamplesPerBuffer pairs.
BOOL CDriver::QueuePlaybackBlock(const void* samples, HANDLE stopEvent) {
    PlaybackStream& playback = PlaybackRecord;
    if (!playback.Running)
        return Fail(ERROR_NOT_READY);
    for (;;) {
        if (float* block = playback.FreeBlocks.Pop()) {
            // Input pairs are two 16-bit values, 4 bytes, in a block with 8 per pair: 1024 pairs
            // fill 4096 of 8192 bytes, leaving room for the floats.
            std::memcpy(block, samples, size_t{playback.SamplesPerBuffer} * 4);
            playback.FilledBlocks.Push(block);
            return Succeed();
        }
        // The stop event comes first because the lowest signalled index is reported, so a stop
        // wins over a free block. After a wake-up the loop pops again instead of assuming a block
        // is there.
        HANDLE waits[] = {stopEvent, playback.FreeBlocks.GetEvent()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return FALSE;
    }
}

// Filters in place, so the caller's pairs are overwritten and the count becomes that of the
// filter's output.
void CDriver::DeliverPlaybackSamples(float* pairs, uint32_t count) {
    PlaybackStream& playback = PlaybackRecord;
    if (playback.Stage1Enabled)
        count = playback.Stage1.Filter(pairs, pairs, static_cast<int32_t>(count));
    if (playback.Stage2Enabled)
        count = playback.Stage2.Filter(pairs, pairs, static_cast<int32_t>(count));
    // A remainder stays in Output for the next call. With capacity 1000, fill 700 and 500 new
    // pairs, 300 complete and deliver a block, then 200 start the next.
    while (count > 0) {
        uint32_t room = playback.OutputCapacity - playback.OutputFill;
        uint32_t taken = count < room ? count : room;
        std::memcpy(playback.Output + 2 * size_t{playback.OutputFill}, pairs, size_t{taken} * 8);
        playback.OutputFill += taken;
        pairs += 2 * size_t{taken};
        count -= taken;
        if (playback.OutputFill == playback.OutputCapacity) {
            playback.OutputFill = 0;
            // The same buffer is refilled once this returns, so the owner must have finished with
            // the data or copied it by then.
            Owner->OnStreamFloatData(playback.Output, playback.OutputCapacity);
        }
    }
}
