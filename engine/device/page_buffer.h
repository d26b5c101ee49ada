// A buffer of committed read-write pages from the virtual-memory allocator, as the stream
// buffers of the receive chain are: page-aligned, zeroed, allocated per stream start.
#pragma once

#include <cstddef>
#include <cstdint>

class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer() { Free(); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // Replaces the buffer by one of `bytes` bytes; false (and empty) when it cannot be had or
    // bytes is 0.
    bool Allocate(size_t bytes);
    void Free();

    float* Floats() const { return static_cast<float*>(m_data); }
    size_t Bytes() const { return m_bytes; }
    bool Empty() const { return m_data == nullptr; }

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
};
