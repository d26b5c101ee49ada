// A small device for tests of the device I/O boundary: echoes, fails, or keeps requests
// pending until the test completes them; exclusive like the receiver's driver.
#pragma once

#include <k317win32_device.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

// Acts as a device that admits one open at a time and answers control requests in three ways: an
// echo and a failure complete inside the call, while a pending request is parked in a queue. A
// parked request leaves the queue through completeOldest, cancel or cleanup, and whichever of them
// removes it also completes it. Completion happens after the mutex is released, so code run by a
// completion can call back into the device without deadlock. The counters let a test check that
// cleanup and close ran.
class FakeDevice : public k317device::DeviceProvider {
public:
    static constexpr DWORD kEcho = 0x222000;    // output = input, synchronously
    static constexpr DWORD kFail = 0x222004;    // fails with ERROR_INVALID_PARAMETER
    static constexpr DWORD kPending = 0x222008; // pends until completeOldest

    DWORD create(DWORD, DWORD, uintptr_t* context) override {
        std::lock_guard lock(mutex_);
        // Only close lowers this count, so an open between cleanup and close is still refused.
        if (openCount_ > 0)
            return ERROR_BUSY;
        ++openCount_;
        *context = ++contexts_;
        return ERROR_SUCCESS;
    }

    bool deviceControl(const k317device::IoRequestPtr& request) override {
        switch (request->controlCode()) {
        case kEcho: {
            // The shorter buffer decides: 10 bytes in and room for 4 copies 4 and reports 4.
            DWORD n = std::min(request->inputLength(), request->outputLength());
            std::memcpy(request->outputBuffer(), request->inputBuffer(), n);
            request->complete(ERROR_SUCCESS, n);
            return false;
        }
        case kPending: {
            std::lock_guard lock(mutex_);
            pending_.push_back(request);
            return true;
        }
        default:
            request->complete(ERROR_INVALID_PARAMETER, 0);
            return false;
        }
    }

    // A request that completeOldest or cleanup has already removed is not found, so it is not
    // completed a second time.
    void cancel(const k317device::IoRequestPtr& request) override {
        if (take(request))
            request->complete(ERROR_OPERATION_ABORTED, 0);
    }

    void cleanup(uintptr_t context) override {
        std::deque<k317device::IoRequestPtr> mine;
        {
            std::lock_guard lock(mutex_);
            ++cleanups_;
            for (auto it = pending_.begin(); it != pending_.end();) {
                if ((*it)->fileContext() == context) {
                    mine.push_back(*it);
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& request : mine)
            request->complete(ERROR_OPERATION_ABORTED, 0);
    }

    void close(uintptr_t) override {
        std::lock_guard lock(mutex_);
        ++closes_;
        --openCount_;
    }

    // Completes the oldest pending request, writing `fill` into its output; false when none.
    bool completeOldest(DWORD error, DWORD bytes, unsigned char fill = 0) {
        k317device::IoRequestPtr request;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                return false;
            request = pending_.front();
            pending_.pop_front();
        }
        std::memset(request->outputBuffer(), fill, std::min(bytes, request->outputLength()));
        return request->complete(error, bytes);
    }

    size_t pendingCount() {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    int cleanups() {
        std::lock_guard lock(mutex_);
        return cleanups_;
    }
    int closes() {
        std::lock_guard lock(mutex_);
        return closes_;
    }

private:
    // Search and removal share one lock, so two threads cannot both win the same request.
    bool take(const k317device::IoRequestPtr& request) {
        std::lock_guard lock(mutex_);
        auto it = std::find(pending_.begin(), pending_.end(), request);
        if (it == pending_.end())
            return false;
        pending_.erase(it);
        return true;
    }

    std::mutex mutex_;
    std::deque<k317device::IoRequestPtr> pending_;
    int openCount_ = 0;
    // Raised before use: the first open gets 1, the next 2, so cleanup of one open does not match
    // requests of another.
    uintptr_t contexts_ = 0;
    int cleanups_ = 0;
    int closes_ = 0;
};
