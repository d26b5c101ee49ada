// Counts the blocks that a stream callback has taken, for a test thread that waits for them.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace usb_end_to_end {

class BlockCounter {
public:
    void Add() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        arrived_.notify_all();
    }
    uint64_t Count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // False when fewer than `count` blocks have come after a minute: the bound of a wait that
    // must end, so that a stream that stalls fails the test instead of hanging it.
    bool WaitFor(uint64_t count) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    uint64_t count_ = 0;
};

// A DDC1 callback function of the flat interface that counts the blocks in the BlockCounter
// given as its user data.
inline void WINAPI CountDdc1Block(void*, uint32_t, uint32_t, DWORD_PTR counter) {
    reinterpret_cast<BlockCounter*>(counter)->Add();
}

} // namespace usb_end_to_end
