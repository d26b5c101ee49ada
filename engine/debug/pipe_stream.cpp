/*
 * Runs one raw pipe stream as a ring of overlapped reads served by a dedicated thread. Start
 * allocates the ring and launches the thread, which queues every read, then takes completions in
 * ring order, passes each block to the owner and queues that slot again. A stop signal or a failed
 * read ends the loop, and the thread drains its own outstanding reads before it exits. Stop joins
 * the thread before freeing anything, because buffers, events and OVERLAPPED records stay in use
 * until then.
 */
#include "engine/debug/pipe_stream.h"

#include <new>

#include "engine/transport/driver.h"
#include "include/K317Protocol.h"

namespace {

// The stream's owner while the calling thread is one of its reader threads.
thread_local const PipeStreamOwner* t_readerOwner = nullptr;

// The library was built for a 32-bit process: a stream larger than half of its address space
// could never be allocated there, and is refused here as it would be there.
constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 31;

} // namespace

// A thread that is not a reader holds NULL here, so owner must not be NULL.
bool PipeStream::IsReaderThreadOf(const PipeStreamOwner* owner) {
    return t_readerOwner == owner;
}

// Expects a stopped stream, since the new handles and buffers replace the members outright.
DWORD PipeStream::Start(uint32_t pipe, uint32_t count, uint32_t size, CDriver* transport,
                        PipeStreamOwner* owner) {
    if (DWORD error = Allocate(count, size)) {
        ReleaseResources();
        return error;
    }
    Pipe = pipe;
    RequestCode = IoctlReadPipeOf(pipe);
    ByteCounter = 0;
    Owner = owner;
    Transport = transport;
    Device = transport->GetHandle();
    // Created suspended so that Thread is already set when the first callback runs.
    Thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, nullptr));
    if (Thread == nullptr) {
        // Read before the cleanup, whose CloseHandle calls may change the last error.
        const DWORD error = GetLastError();
        ReleaseResources();
        return error != ERROR_SUCCESS ? error : ERROR_NOT_ENOUGH_MEMORY;
    }
    ResumeThread(Thread);
    return ERROR_SUCCESS;
}

DWORD PipeStream::Allocate(uint32_t count, uint32_t size) {
    // The product is formed in 64 bits: 65536 buffers of 65536 bytes would wrap to 0 in 32.
    // Exactly 2^31 bytes still passes.
    if (uint64_t{count} * size > kMaxStreamBytes) {
        return ERROR_OUTOFMEMORY;
    }
    Count = count;
    Size = size;
    Buffers.reset(new (std::nothrow) std::unique_ptr<uint8_t[]>[count]);
    // Zeroed, so that after a partial failure ReleaseResources can tell the events that exist from
    // those never created.
    Reads.reset(new (std::nothrow) OVERLAPPED[count]());
    Outstanding.reset(new (std::nothrow) bool[count]());
    if (!Buffers || !Reads || !Outstanding) {
        return ERROR_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Buffers[i].reset(new (std::nothrow) uint8_t[size]);
        Reads[i].hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!Buffers[i] || Reads[i].hEvent == nullptr) {
            return ERROR_OUTOFMEMORY;
        }
    }
    StopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return StopEvent != nullptr ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

void PipeStream::ReleaseResources() {
    if (Reads) {
        for (uint32_t i = 0; i < Count; ++i) {
            if (Reads[i].hEvent != nullptr) {
                CloseHandle(Reads[i].hEvent);
            }
        }
    }
    Reads.reset();
    Buffers.reset();
    Outstanding.reset();
    if (StopEvent != nullptr) {
        CloseHandle(StopEvent);
        StopEvent = nullptr;
    }
    Count = 0;
    Size = 0;
}

// Must not be called on the stream's own reader thread, which would then wait for itself.
void PipeStream::Stop() {
    if (Thread == nullptr) {
        return;
    }
    SetEvent(StopEvent);
    WaitForSingleObject(Thread, INFINITE);
    CloseHandle(Thread);
    Thread = nullptr;
    ReleaseResources();
}

unsigned __stdcall PipeStream::ThreadProc(void* stream) {
    auto* self = static_cast<PipeStream*>(stream);
    t_readerOwner = self->Owner;
    self->ReadLoop();
    t_readerOwner = nullptr;
    return 0;
}

bool PipeStream::QueueRead(uint32_t i) {
    const bool queued = DeviceIoControl(Device, RequestCode, nullptr, 0, Buffers[i].get(), Size,
                                        nullptr, &Reads[i]) ||
                        GetLastError() == ERROR_IO_PENDING;
    Outstanding[i] = queued;
    return queued;
}

void PipeStream::ReadLoop() {
    for (uint32_t i = 0; i < Count; ++i) {
        QueueRead(i); // a read that fails at once ends the loop when its turn comes
    }
    for (uint32_t i = 0; Outstanding[i]; i = (i + 1) % Count) {
        const HANDLE events[2] = {StopEvent, Reads[i].hEvent};
        // StopEvent comes first, so it wins when both are signalled; the read's event then stays
        // set for EndReads to wait on.
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            break; // stopped
        }
        // Cleared at once because the wait has consumed the auto-reset event; EndReads would
        // otherwise wait for this read again.
        Outstanding[i] = false;
        DWORD received = 0;
        if (!GetOverlappedResult(Device, &Reads[i], &received, FALSE)) {
            break;
        }
        ByteCounter += received;
        // The slot is queued again only after the callback returns, so the block is stable during
        // the call and may be overwritten afterwards.
        Owner->OnPipeData(Pipe, Buffers[i].get(), received);
        QueueRead(i);
    }
    EndReads();
}

void PipeStream::EndReads() {
    Transport->AbortReadPipe(Pipe);
    // A read that the abort did not reach is this thread's own to cancel.
    Transport->CancelIo();
    for (uint32_t i = 0; i < Count; ++i) {
        DWORD bytes = 0;
        if (Outstanding[i]) {
            GetOverlappedResult(Device, &Reads[i], &bytes, TRUE);
            Outstanding[i] = false;
        }
    }
}
