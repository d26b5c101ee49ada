/*
 * Sizes and owns the buffers of a stream. InUse counts the slots that have both memory and an
 * event, so Release can undo a partly finished Allocate as well as a complete one.
 */
#include "engine/transport/stream_buffers.h"

#include <algorithm>

uint32_t StreamBufferCount(uint32_t sampleRate, uint32_t samplesPerBuffer) {
    // For example, 1,000,000 / 2 / 65536 gives 7 buffers. samplesPerBuffer must not be 0.
    return std::clamp<uint32_t>(sampleRate / 2 / samplesPerBuffer, 2, kMaxStreamBuffers);
}

DWORD StreamBuffers::Allocate(uint32_t count, uint32_t bytes) {
    Release();
    if (count == 0 || count > kMaxStreamBuffers)
        return ERROR_INVALID_PARAMETER;
    BufferBytes = bytes;
    for (; InUse < count; ++InUse) {
        void* buffer = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!buffer) {
            Release();
            return ERROR_OUTOFMEMORY;
        }
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) {
            // This buffer is not yet counted in InUse, so Release would miss it. The error is read
            // before the cleanup calls can overwrite it.
            DWORD error = GetLastError();
            VirtualFree(buffer, 0, MEM_RELEASE);
            Release();
            return error;
        }
        Buffers[InUse] = buffer;
        Overlappeds[InUse] = {};
        Overlappeds[InUse].hEvent = event;
    }
    return ERROR_SUCCESS;
}

// No read may still be pending on these buffers, because the driver would go on using the freed
// memory. A second call finds InUse at 0 and frees nothing.
void StreamBuffers::Release() {
    for (uint32_t i = 0; i < InUse; ++i) {
        CloseHandle(Overlappeds[i].hEvent);
        VirtualFree(Buffers[i], 0, MEM_RELEASE);
        Buffers[i] = nullptr;
        Overlappeds[i] = {};
    }
    InUse = 0;
    BufferBytes = 0;
}
