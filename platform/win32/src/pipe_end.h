// Ends of anonymous pipes: I/O objects over a pipe descriptor.
#pragma once

#include "io_object.h"

#include <mutex>
#include <vector>

namespace k317w32 {

class PipeEnd : public IoObject {
public:
    explicit PipeEnd(int fd) : IoObject(false), fd_(fd) {}
    ~PipeEnd() override;

    int descriptor() const override { return fd_; }
    DWORD read(void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED*) override;
    DWORD write(const void* buffer, DWORD length, DWORD* bytes, const OVERLAPPED*) override;
    // PeekNamedPipe: copies up to `length` waiting bytes without taking them.
    DWORD peek(void* buffer, DWORD length, DWORD* copied, DWORD* available);

private:
    const int fd_;
    std::mutex mutex_;
    std::vector<unsigned char> peeked_; // bytes a peek took from the pipe, read first
};

} // namespace k317w32
