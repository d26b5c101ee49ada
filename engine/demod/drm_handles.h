// Ownership of the handles the decoder bridge opens while it starts a decoder.
#pragma once

#include <windows.h>

#include <utility>

namespace drm {

// Owns a handle; a file's INVALID_HANDLE_VALUE is taken as none.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) { Reset(handle); }
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return Handle; }
    explicit operator bool() const { return Handle != nullptr; }
    HANDLE Release() { return std::exchange(Handle, nullptr); }
    void Reset(HANDLE handle = nullptr) {
        if (Handle != nullptr) {
            CloseHandle(Handle);
        }
        Handle = handle != INVALID_HANDLE_VALUE ? handle : nullptr;
    }

private:
    HANDLE Handle = nullptr;
};

// Terminates a decoder process, waits until it is gone (so that its program file can be
// deleted) and closes its handle.
inline void EndProcess(HANDLE process) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

// Owns a decoder process, which is ended unless released.
class ProcessGuard {
public:
    ProcessGuard() = default;
    ~ProcessGuard() { Reset(); }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

    HANDLE Release() { return std::exchange(Process, nullptr); }
    void Reset(HANDLE process = nullptr) {
        if (Process != nullptr) {
            EndProcess(Process);
        }
        Process = process;
    }

private:
    HANDLE Process = nullptr;
};

} // namespace drm
