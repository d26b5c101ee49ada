// A receiver's driver at the device I/O boundary, as far as the diagnostic object reaches it:
// the requests of opening a transport, the raw pipes (reads answered at once from scripted
// data, or held pending until the test completes them), the abort of a read pipe, the status
// mode, the synchronisation line, the ADC and the serial-port counts. Every request is logged.
#pragma once

#include <k317win32_device.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/K317API.h"
#include "include/K317Protocol.h"

// The receiver's device interface class {C2B898CD-5376-4560-99E7-75E60BEC1906}.
inline constexpr GUID kPipeReceiverInterfaceClass = {
    0xC2B898CD, 0x5376, 0x4560, {0x99, 0xE7, 0x75, 0xE6, 0x0B, 0xEC, 0x19, 0x06}};

// Requests, scripted answers and pending reads share one mutex, because the test and the receiver
// may use them from different threads. The mutex is not recursive, so it is released before any
// request is completed: a completion may lead to another call into this class. A request leaves
// the pending queue under the lock before it is completed, which keeps two paths from completing
// it twice.
class FakePipeDriver : public k317device::DeviceProvider {
public:
    struct Request {
        DWORD Code;
        std::vector<unsigned char> Input;
        std::vector<unsigned char> Output; // what a raw write carried
        DWORD OutputLength;
    };

    // ---- What the receiver answers (set before the requests come) ----
    uint16_t AdcStatus = 0;
    uint32_t RxWaiting = 0;
    uint32_t TxWaiting = 0;
    // The abort request itself still succeeds. The reads then end only through CompleteRead,
    // cancel or cleanup.
    bool IgnoresAbort = false; // a pipe abort leaves the reads pending

    // Requests of `code` end with `error` (0 restores normal service).
    void Fail(DWORD code, DWORD error) {
        std::lock_guard lock(mutex_);
        // A 0 is stored, not erased; deviceControl treats a stored 0 like a missing entry.
        failing_[code] = error;
    }
    // Raw reads of the pipe are answered at once with (the start of) `data`.
    void AnswerReads(uint32_t pipe, std::vector<unsigned char> data) {
        std::lock_guard lock(mutex_);
        // The answer is not used up: every later read of the pipe gets it from its first byte.
        // Reads already pending stay pending.
        answers_[pipe] = std::move(data);
    }
    // Raw reads of the pipe stay pending until CompleteRead ends them.
    void HoldReads(uint32_t pipe) {
        std::lock_guard lock(mutex_);
        // Having no entry is what makes a read wait, so a pipe that was never given an answer
        // holds its reads too.
        answers_.erase(pipe);
    }

    size_t PendingReads(uint32_t pipe) {
        std::lock_guard lock(mutex_);
        return pending_[pipe].size();
    }
    std::vector<DWORD> PendingReadLengths(uint32_t pipe) {
        std::lock_guard lock(mutex_);
        std::vector<DWORD> lengths;
        for (auto& read : pending_[pipe])
            lengths.push_back(read->outputLength());
        return lengths;
    }
    // Ends the oldest pending read of the pipe: `bytes` bytes of `fill`, or the error. False
    // when none is pending.
    bool CompleteRead(uint32_t pipe, DWORD bytes, unsigned char fill, DWORD error = 0) {
        k317device::IoRequestPtr read = takeOldest(pipe);
        if (!read)
            return false;
        // The length is cut to the caller's buffer: 100 bytes asked for a 64-byte read fill and
        // report 64. With an error the reported count is 0.
        std::memset(read->outputBuffer(), fill, std::min(bytes, read->outputLength()));
        read->complete(error, error ? 0 : std::min(bytes, read->outputLength()));
        return true;
    }

    std::vector<Request> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<Request> Requests(DWORD code) {
        std::vector<Request> found;
        // Log returns a copy taken under the lock, so this function must not hold the mutex
        // itself, and requests arriving meanwhile do not disturb the loop.
        for (Request& r : Log())
            if (r.Code == code)
                found.push_back(r);
        return found;
    }
    size_t Closes() {
        std::lock_guard lock(mutex_);
        return closes_;
    }

    // ---- DeviceProvider ----
    DWORD create(DWORD, DWORD, uintptr_t* context) override {
        std::lock_guard lock(mutex_);
        // Only one open at a time is accepted; a second one gets ERROR_BUSY until close has run.
        if (open_)
            return ERROR_BUSY;
        open_ = true;
        *context = 1;
        return ERROR_SUCCESS;
    }

    // Returns true when the request is left pending and false when it has already been completed.
    bool deviceControl(const k317device::IoRequestPtr& request) override {
        const DWORD code = request->controlCode();
        const auto* in = static_cast<const unsigned char*>(request->inputBuffer());
        Request logged{code, {in, in + request->inputLength()}, {}, request->outputLength()};
        // A raw write carries its data in the output buffer, so the bytes are copied now, while
        // the request still owns them.
        if (IsWritePipe(code)) {
            const auto* out = static_cast<const unsigned char*>(request->outputBuffer());
            logged.Output.assign(out, out + request->outputLength());
        }
        std::unique_lock lock(mutex_);
        // Logged before the failure check, so failed requests are counted as well.
        log_.push_back(logged);
        if (auto failing = failing_.find(code); failing != failing_.end() && failing->second) {
            lock.unlock();
            request->complete(failing->second, 0);
            return false;
        }
        // The lock stays held into read, so the choice between answering and queueing cannot be
        // split by AnswerReads, HoldReads or an abort.
        if (IsReadPipe(code))
            return read(request, code, lock);
        lock.unlock();
        // The first input byte is the pipe. Its reads are ended before the abort request is
        // answered, so they are already complete when the caller sees the abort succeed.
        if (code == IoctlAbortReadPipe)
            abort(in[0]);
        return answer(*request, code);
    }

    void cancel(const k317device::IoRequestPtr& request) override {
        // A read that CompleteRead or an abort took first is no longer found, and is left for that
        // path to complete.
        if (remove(request))
            request->complete(ERROR_OPERATION_ABORTED, 0);
    }

    void cleanup(uintptr_t) override {
        // Closing the handle ends the reads of every pipe even when IgnoresAbort is set, so none
        // is left pending.
        for (uint32_t pipe = 0; pipe < K317PipeCount; ++pipe)
            endAll(pipe);
    }

    void close(uintptr_t) override {
        std::lock_guard lock(mutex_);
        open_ = false;
        ++closes_;
    }

private:
    static bool IsReadPipe(DWORD code) {
        return code == IoctlReadPipe0 || code == IoctlReadPipe1 || code == IoctlReadPipe2;
    }
    static bool IsWritePipe(DWORD code) {
        return code == IoctlWritePipe0 || code == IoctlWritePipe1 || code == IoctlWritePipe2;
    }
    // Codes of neighbouring pipes are 4 apart, so IoctlReadPipe0 + 8 gives pipe 2. This holds for
    // read codes only, and callers check that with IsReadPipe first.
    static uint32_t PipeOf(DWORD code) { return (code - IoctlReadPipe0) / 4; }

    bool read(const k317device::IoRequestPtr& request, DWORD code,
              std::unique_lock<std::mutex>& lock) {
        const uint32_t pipe = PipeOf(code);
        auto answer = answers_.find(pipe);
        if (answer == answers_.end()) {
            // The lock is still held on this path, and the caller's lock object releases it on
            // return.
            pending_[pipe].push_back(request);
            return true;
        }
        // Copied because AnswerReads may replace the stored data once the lock is released.
        const std::vector<unsigned char> data = answer->second;
        lock.unlock();
        // A 4-byte answer to a 1-byte read delivers 1 byte, and the other 3 are not kept for the
        // next read.
        const DWORD bytes = std::min<DWORD>(data.size(), request->outputLength());
        std::memcpy(request->outputBuffer(), data.data(), bytes);
        request->complete(ERROR_SUCCESS, bytes);
        return false;
    }

    void abort(uint32_t pipe) {
        if (!IgnoresAbort)
            endAll(pipe);
    }

    void endAll(uint32_t pipe) {
        // Taking one read at a time leaves the mutex free during each completion, and also catches
        // a read queued while the loop runs.
        while (k317device::IoRequestPtr read = takeOldest(pipe))
            read->complete(ERROR_OPERATION_ABORTED, 0);
    }

    k317device::IoRequestPtr takeOldest(uint32_t pipe) {
        std::lock_guard lock(mutex_);
        auto& reads = pending_[pipe];
        if (reads.empty())
            return nullptr;
        k317device::IoRequestPtr read = reads.front();
        reads.pop_front();
        return read;
    }

    bool remove(const k317device::IoRequestPtr& request) {
        std::lock_guard lock(mutex_);
        for (auto& [pipe, reads] : pending_)
            for (auto it = reads.begin(); it != reads.end(); ++it)
                if (*it == request) {
                    reads.erase(it);
                    // Returns at once, since the erase has invalidated the loop's iterator.
                    return true;
                }
        return false;
    }

    // The buffer must match the value's size exactly, so the type passed in matters: AdcStatus
    // needs 2 bytes, the serial counts 4. The result is always false, because the request is
    // completed either way.
    template <class T>
    static bool Reply(k317device::IoRequest& request, T value) {
        if (request.outputLength() != sizeof value) {
            request.complete(ERROR_INVALID_PARAMETER, 0);
            return false;
        }
        std::memcpy(request.outputBuffer(), &value, sizeof value);
        request.complete(ERROR_SUCCESS, sizeof value);
        return false;
    }

    bool answer(k317device::IoRequest& request, DWORD code) {
        switch (code) {
        case IoctlGetDriverVersion:
            return Reply(request, uint32_t{1});
        case IoctlGetInterface:
        case IoctlGetInterfaceVariant:
            return Reply(request, uint8_t{0});
        case IoctlGetDeviceConfig: {
            DeviceConfig config{};
            std::strcpy(config.SerialNumber, "DB000001");
            return Reply(request, config);
        }
        case IoctlIsAdcBusy:
            return Reply(request, uint32_t{0});
        case IoctlGetAdcStatus:
            return Reply(request, AdcStatus);
        case IoctlGetComRxWaiting:
            return Reply(request, RxWaiting);
        case IoctlGetComTxWaiting:
            return Reply(request, TxWaiting);
        case IoctlWritePipe0:
        case IoctlWritePipe1:
        case IoctlWritePipe2:
            // Reports the whole buffer as written; there are no partial writes.
            request.complete(ERROR_SUCCESS, request.outputLength());
            return false;
        case IoctlAbortReadPipe:
        case IoctlSetStatusMode:
        case IoctlArmSync:
        case IoctlFireSync:
        case IoctlWriteAdcControl:
            request.complete(ERROR_SUCCESS, 0);
            return false;
        default:
            // A request the fake does not know fails visibly instead of seeming to succeed.
            request.complete(ERROR_INVALID_FUNCTION, 0);
            return false;
        }
    }

    std::mutex mutex_;
    bool open_ = false;
    size_t closes_ = 0;
    std::vector<Request> log_;
    std::map<DWORD, DWORD> failing_;
    std::map<uint32_t, std::vector<unsigned char>> answers_;
    // New reads go to the back and are taken from the front, so each pipe's reads end in the order
    // they were issued.
    std::map<uint32_t, std::deque<k317device::IoRequestPtr>> pending_;
};

// One plugged receiver: its driver and its registered, enabled interface.
class FakePipeReceiver {
public:
    FakePipeReceiver() : driver_(std::make_shared<FakePipeDriver>()) {
        path_ = k317device::RegisterDeviceInterface(kPipeReceiverInterfaceClass,
                                                    "USB\\K317\\DB000001", driver_);
        // The interface is enabled only after registration has returned the path that identifies
        // it.
        k317device::SetDeviceInterfaceState(path_, true);
    }
    ~FakePipeReceiver() { k317device::UnregisterDeviceInterface(path_); }
    // A copy would unregister the same path a second time.
    FakePipeReceiver(const FakePipeReceiver&) = delete;
    FakePipeReceiver& operator=(const FakePipeReceiver&) = delete;

    FakePipeDriver& driver() { return *driver_; }
    DeviceInfo record() const {
        DeviceInfo info{};
        // The record starts zeroed and its last byte is never written, so even a path that had to
        // be cut stays terminated.
        std::strncpy(info.DevicePath, path_.c_str(), sizeof info.DevicePath - 1);
        return info;
    }

private:
    std::shared_ptr<FakePipeDriver> driver_;
    std::string path_;
};
