// One raw pipe stream of the diagnostic object: a ring of buffers, one overlapped read per
// buffer, and the reader thread that keeps the reads queued on the receiver's device handle,
// counts the bytes received and hands every block to its owner.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CDriver;

// Receives the blocks of a stream on its reader thread.
class PipeStreamOwner {
public:
    virtual void OnPipeData(uint32_t pipe, void* buffer, uint32_t bytes) = 0;

protected:
    ~PipeStreamOwner() = default;
};

class PipeStream {
public:
    PipeStream() = default;
    ~PipeStream() { Stop(); }
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    // Allocates `count` buffers of `size` bytes with their reads and starts the reader thread
    // on `transport`'s device handle. 0, or the error: 14 when the buffers, reads or events
    // cannot be had, the system's error when the thread cannot be started. On failure nothing
    // stays allocated.
    DWORD Start(uint32_t pipe, uint32_t count, uint32_t size, CDriver* transport,
                PipeStreamOwner* owner);
    // Ends the reader thread, waiting for it without a time limit, and releases everything.
    // Nothing when the stream is stopped.
    void Stop();
    bool IsStarted() const { return Thread != nullptr; }

    // The bytes received since the last call; the counter starts again from 0.
    uint64_t TakeByteCount() { return ByteCounter.exchange(0); }

    // True on a reader thread of a stream of `owner`.
    static bool IsReaderThreadOf(const PipeStreamOwner* owner);

private:
    DWORD Allocate(uint32_t count, uint32_t size);
    void ReleaseResources();
    static unsigned __stdcall ThreadProc(void* stream);
    void ReadLoop();
    // Sends read i; false when the request failed at once.
    bool QueueRead(uint32_t i);
    // Makes the pipe's reads end and waits for every one still outstanding, so that no read
    // writes into a buffer after the thread has ended.
    void EndReads();

    uint32_t Pipe = 0;
    PipeStreamOwner* Owner = nullptr;
    uint32_t RequestCode = 0;
    uint32_t Count = 0;
    uint32_t Size = 0;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> Buffers;
    std::unique_ptr<OVERLAPPED[]> Reads; // each with its own auto-reset event
    std::unique_ptr<bool[]> Outstanding; // read i is queued and not yet taken; reader's own
    HANDLE Thread = nullptr;
    HANDLE StopEvent = nullptr; // auto-reset
    CDriver* Transport = nullptr;
    HANDLE Device = nullptr;
    std::atomic<uint64_t> ByteCounter{0};
};
