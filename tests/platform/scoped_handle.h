// Closes a Win32 handle at the end of a test scope.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE get() const { return handle_; }
    operator HANDLE() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// Polls a condition for up to two seconds: for tests that wait for another thread to get
// somewhere, without depending on how fast it gets there.
template <class Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Starts a thread through the stand-in running `body`; the handle signals when it ends.
template <class Body>
HANDLE startThread(Body* body, DWORD flags = 0) {
    return CreateThread(
        nullptr, 0, [](void* arg) -> DWORD { return (*static_cast<Body*>(arg))(); }, body, flags,
        nullptr);
}

// Runs `body` on `count` stand-in threads at once and waits for all of them.
template <class Body>
void runOnThreads(int count, Body* body) {
    HANDLE threads[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i)
        threads[i] = startThread(body);
    ASSERT_EQ(WaitForMultipleObjects(count, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < count; ++i)
        CloseHandle(threads[i]);
}
