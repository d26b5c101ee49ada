/*
 * Carries device-control calls from a handle to a device provider and brings the results back.
 * Each call becomes a request that the file tracks until it is completed, either inside the
 * provider's call or later from elsewhere. Completion records the result under the dispatcher
 * lock, wakes waiters and then untracks the request. The file and its pending requests hold
 * references to each other, and completion breaks that cycle.
 */
#include "device_file.h"
#include "thread_object.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace k317w32 {
namespace {

class DeviceFile;

// One device-control request: waitable by a synchronous caller, completed by the provider.
class DeviceRequest : public Waitable, public k317device::IoRequest {
public:
    // The thread id is taken at construction, so the request must be created on the issuing thread
    // for cancelThreadIo to find it.
    DeviceRequest(std::shared_ptr<DeviceFile> file, DWORD code, void* in, DWORD inLength, void* out,
                  DWORD outLength, OVERLAPPED* ov, std::shared_ptr<EventObject> event)
        : file_(std::move(file)), code_(code), in_(in), inLength_(inLength), out_(out),
          outLength_(outLength), thread_(GetCurrentThreadId()), ov_(ov), event_(std::move(event)) {}

    DWORD controlCode() const override { return code_; }
    const void* inputBuffer() const override { return in_; }
    DWORD inputLength() const override { return inLength_; }
    void* outputBuffer() const override { return out_; }
    DWORD outputLength() const override { return outLength_; }
    DWORD threadId() const override { return thread_; }
    uintptr_t fileContext() const override;
    bool complete(DWORD error, DWORD bytes) override;

    bool isSignalledFor(const ThreadObject&) const override { return done_; }
    // Waiting consumes nothing: a completed request stays signalled for every later wait.
    bool satisfy(ThreadObject&) override { return false; }
    bool done() const {
        std::lock_guard lock(dispatcherLock());
        return done_;
    }
    // Meaningful only after completion; before that both values are still 0, which reads as
    // success.
    DWORD result(DWORD* bytes) const {
        std::lock_guard lock(dispatcherLock());
        *bytes = bytes_;
        return error_;
    }

private:
    // Keeps the file, and with it the provider's context, alive while the request exists, even
    // after the handle is gone.
    const std::shared_ptr<DeviceFile> file_;
    const DWORD code_;
    void* const in_;
    const DWORD inLength_;
    void* const out_;
    const DWORD outLength_;
    const DWORD thread_;
    OVERLAPPED* const ov_;
    const std::shared_ptr<EventObject> event_;
    // Guarded by the dispatcher lock.
    bool done_ = false;
    DWORD error_ = 0;
    DWORD bytes_ = 0;
};

class DeviceFile : public IoObject {
public:
    DeviceFile(std::shared_ptr<k317device::DeviceProvider> provider, uintptr_t context,
               bool overlapped)
        : IoObject(overlapped), provider_(std::move(provider)), context_(context) {}
    // Runs when the last reference goes, pending requests included, so close can come well after
    // the cleanup call made for the last handle.
    ~DeviceFile() override { provider_->close(context_); }

    uintptr_t context() const { return context_; }

    DWORD deviceControl(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                        DWORD* bytes, OVERLAPPED* ov, std::shared_ptr<EventObject> event) override {
        auto self = std::static_pointer_cast<DeviceFile>(shared_from_this());
        auto request =
            std::make_shared<DeviceRequest>(self, code, in, inLength, out, outLength, ov, event);
        // Both steps must precede the provider call, because the provider may complete the request
        // before it returns. Tracking afterwards would add a request that untrack had already
        // looked for, and it would stay in the list.
        beginRequest(ov, event.get());
        track(request);
        bool pending = provider_->deviceControl(request);
        if (!pending && !request->done())
            request->complete(ERROR_INTERNAL_ERROR, 0); // the provider broke its contract
        // Only an overlapped handle returns early. On any other handle a pending request is waited
        // for here, so the caller sees a finished call either way.
        if (pending && overlapped())
            return ERROR_IO_PENDING;
        WaitablePtr wait = request;
        waitForObjects(std::span(&wait, 1), false, INFINITE);
        return request->result(bytes);
    }

    void cancelThreadIo(DWORD thread) override {
        // Requests are copied out and cancelled without the mutex, since a provider may complete
        // one inside cancel, and completion takes the same mutex in untrack.
        std::vector<std::shared_ptr<DeviceRequest>> mine;
        {
            std::lock_guard lock(mutex_);
            for (auto& request : pending_)
                if (request->threadId() == thread)
                    mine.push_back(request);
        }
        for (auto& request : mine)
            provider_->cancel(request);
    }

    void untrack(DeviceRequest* request) {
        // Releasing the request can release the last reference to this file, so it must not happen
        // while the file's own mutex is held. Locals die in reverse order, so the lock goes first.
        std::shared_ptr<DeviceRequest> dropped; // released after the lock
        std::lock_guard lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](auto& r) { return r.get() == request; });
        if (it != pending_.end()) {
            dropped = std::move(*it);
            pending_.erase(it);
        }
    }

private:
    void track(const std::shared_ptr<DeviceRequest>& request) {
        std::lock_guard lock(mutex_);
        pending_.push_back(request);
    }

    void onLastHandleClosed() override { provider_->cleanup(context_); }

    const std::shared_ptr<k317device::DeviceProvider> provider_;
    const uintptr_t context_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<DeviceRequest>> pending_;
};

uintptr_t DeviceRequest::fileContext() const {
    return file_->context();
}

bool DeviceRequest::complete(DWORD error, DWORD bytes) {
    {
        std::lock_guard lock(dispatcherLock());
        // The first completion wins. A cancel racing with a normal finish gets false and changes
        // neither the result nor the caller's event.
        if (done_)
            return false;
        done_ = true;
        error_ = error;
        bytes_ = bytes;
        file_->endRequestLocked(ov_, event_.get(), error, bytes);
        wakeWaiters();
    }
    // Done after the dispatcher lock is released, so the file's mutex is not taken inside it.
    file_->untrack(this);
    return true;
}

} // namespace

HANDLE openDevice(std::shared_ptr<k317device::DeviceProvider> provider, DWORD access, DWORD share,
                  bool overlapped) {
    uintptr_t context = 0;
    DWORD error = provider->create(access, share, &context);
    // A refused create builds no DeviceFile, so the provider gets neither cleanup nor close for
    // it.
    if (error != ERROR_SUCCESS)
        return fail(error, INVALID_HANDLE_VALUE);
    HANDLE handle = insertHandle(std::make_shared<DeviceFile>(provider, context, overlapped));
    return handle ? handle : INVALID_HANDLE_VALUE;
}

} // namespace k317w32
