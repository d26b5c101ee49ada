// The sample buffers of one hardware stream: page buffers of committed memory that the driver
// reads into directly, each with its own OVERLAPPED and manual-reset event, and their sizing.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr uint32_t kMaxStreamBuffers = 32;

// Makes an OVERLAPPED ready for a new request: its event kept, everything else cleared.
inline void ClearOverlapped(OVERLAPPED& overlapped) {
    HANDLE event = overlapped.hEvent;
    overlapped = {};
    overlapped.hEvent = event;
}

// About half a second of blocks of `samplesPerBuffer` at `sampleRate`: (rate / 2) / n, at least
// 2 and at most 32.
uint32_t StreamBufferCount(uint32_t sampleRate, uint32_t samplesPerBuffer);

class StreamBuffers {
public:
    StreamBuffers() = default;
    StreamBuffers(const StreamBuffers&) = delete;
    StreamBuffers& operator=(const StreamBuffers&) = delete;
    ~StreamBuffers() { Release(); }

    // `count` (1..32) buffers of `bytes` each. 0, or 14 without memory, or the system's error
    // of an event; on failure nothing is kept.
    DWORD Allocate(uint32_t count, uint32_t bytes);
    void Release();

    uint32_t Count() const { return InUse; }
    uint32_t Bytes() const { return BufferBytes; }
    void* Buffer(uint32_t i) const { return Buffers[i]; }
    OVERLAPPED* Overlapped(uint32_t i) { return &Overlappeds[i]; }
    HANDLE Event(uint32_t i) const { return Overlappeds[i].hEvent; }

private:
    void* Buffers[kMaxStreamBuffers] = {};
    OVERLAPPED Overlappeds[kMaxStreamBuffers] = {};
    uint32_t InUse = 0;
    uint32_t BufferBytes = 0;
};
