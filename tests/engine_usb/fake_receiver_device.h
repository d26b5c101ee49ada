// A receiver's driver as the library meets it at the device I/O boundary. It serves the device
// request protocol with the protocol's own size, value and gate checks, keeps what a driver
// keeps (one open, FPGA loaded, armed channels), logs every request, and holds sample reads
// pending until the test completes them from its own thread; a channel stop, a cancel and the
// handle's cleanup end them as the driver does. Raw pipe reads are answered at once (0x5A).
#pragma once

#include "include/K317API.h"
#include "include/K317Protocol.h"

#include <k317win32_device.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// The inputs of a run of requests, in order.
using InputList = std::vector<std::vector<unsigned char>>;

// Stands in for the driver: deviceControl logs each request, then fails, holds or serves it, and
// serve checks size, value and gate before it answers. Sample reads and held requests are parked
// in queues guarded by mutex_, and whoever takes one out of its queue, be it CompleteReads, a
// stop, a cancel, the cleanup or Release, is the one that completes it or passes it on. Parked
// requests are completed with the lock released. A test scripts behaviour before sending requests
// and inspects the log, the queues and the flags afterwards.
class FakeReceiverDevice : public k317device::DeviceProvider {
public:
    struct Request {
        DWORD Code;
        std::vector<unsigned char> Input;
        DWORD OutputLength;
    };

    // ---- What the receiver is (set before it is opened) ----
    DeviceConfig Config{};
    // Also sets the largest read that serve accepts, through K317MaxStreamRead, besides being the
    // answer to the interface queries.
    uint8_t Connection = 0; // 1: USB 3
    std::vector<CalibrationEntry> Calibration;

    // ---- Scripting ----
    // Requests of `code` end with `error` (0 restores normal service).
    void Fail(DWORD code, DWORD error) {
        // Touches only requests that arrive later: reads already queued stay pending and can still
        // be completed. A failure also wins over a hold on the same code, because deviceControl
        // looks it up first.
        std::lock_guard lock(mutex_);
        if (error)
            failing_[code] = error;
        else
            failing_.erase(code);
    }
    // Requests of `code` stay pending until Release(code) serves them.
    void Hold(DWORD code) {
        std::lock_guard lock(mutex_);
        holding_.insert(code);
    }
    // The held list is swapped out first because serve and keepHeld take mutex_ themselves.
    // Released requests go straight to serve, so they are not logged a second time and skip the
    // failure lookup. Requests of other codes go back on hold.
    void Release(DWORD code) {
        std::vector<k317device::IoRequestPtr> held;
        {
            std::lock_guard lock(mutex_);
            holding_.erase(code);
            held.swap(held_);
        }
        for (auto& request : held)
            if (request->controlCode() == code)
                serve(request);
            else
                keepHeld(request);
    }
    size_t HeldCount() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

    // ---- Sample reads ----
    size_t PendingReads(uint32_t channel) {
        std::lock_guard lock(mutex_);
        return reads_[channel].size();
    }
    // Completes up to `count` of the oldest pending reads of the channel with `bytes` each (the
    // whole buffer when ~0u): every 32-bit word of read k holds k * 0x10000 + its index, k
    // counting the channel's completed reads from 0. Returns how many it completed.
    size_t CompleteReads(uint32_t channel, size_t count, DWORD bytes = ~0u) {
        // The lock is taken anew for each read, so a read queued again by the stream's thread
        // during the call can be completed by the same call.
        size_t done = 0;
        for (; done < count; ++done) {
            k317device::IoRequestPtr read;
            uint32_t sequence;
            {
                // The pop and the sequence number belong under one lock: with two completing
                // threads, the numbers still follow the order in which the reads were queued.
                std::lock_guard lock(mutex_);
                if (reads_[channel].empty())
                    break;
                read = reads_[channel].front();
                reads_[channel].pop_front();
                sequence = readsCompleted_[channel]++;
            }
            // The default ~0u is the largest DWORD, so the minimum then picks the buffer's own
            // length. With 799 bytes only 199 whole words are written, while 799 is still
            // reported.
            const DWORD length = std::min(bytes, read->outputLength());
            auto* words = static_cast<uint32_t*>(read->outputBuffer());
            // Word 2 of read 3 holds 0x00030002. The index wraps after 65,536 words, so it cannot
            // spill into the sequence half.
            for (DWORD w = 0; w < length / 4; ++w)
                words[w] = sequence << 16 | (w & 0xFFFF);
            // Completed only after the fill, since the waiting thread may use the buffer at once.
            read->complete(ERROR_SUCCESS, length);
        }
        return done;
    }
    // The output length of every sample read the channel has been sent.
    std::vector<DWORD> ReadLengths(uint32_t channel) {
        // Built from the log, so it includes reads that were refused or scripted to fail, and
        // ClearLog empties it.
        std::vector<DWORD> lengths;
        for (const Request& r : Log())
            if (r.Code == IoctlForChannel(IoctlReadChannel1, channel))
                lengths.push_back(r.OutputLength);
        return lengths;
    }

    // ---- What the library did ----
    std::vector<Request> Log() {
        // Returns a copy, so callers can walk it while other threads go on logging.
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<DWORD> Codes() {
        std::vector<DWORD> codes;
        for (const Request& r : Log())
            codes.push_back(r.Code);
        return codes;
    }
    // The inputs of every request of `code`, in order.
    InputList Inputs(DWORD code) {
        InputList inputs;
        for (const Request& r : Log())
            if (r.Code == code)
                inputs.push_back(r.Input);
        return inputs;
    }
    // Only the log goes; pending reads, armed flags and the read sequence carry on.
    void ClearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }
    // The bytes outlive a close, which resets only the loaded flag.
    std::vector<unsigned char> LoadedImage() {
        std::lock_guard lock(mutex_);
        return image_;
    }
    bool FpgaLoaded() {
        std::lock_guard lock(mutex_);
        return fpgaLoaded_;
    }
    // Set by an accepted setup. A stop scripted to fail never reaches serve, so the channel stays
    // armed and its reads stay queued.
    bool Armed(uint32_t channel) {
        std::lock_guard lock(mutex_);
        return armed_[channel];
    }
    bool IsOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    int Cleanups() {
        std::lock_guard lock(mutex_);
        return cleanups_;
    }

    // Device values the getters answer with.
    uint32_t AdcBusy = 0;
    uint16_t AdcStatus = 0x0C00;
    uint32_t RxWaiting = 5;
    uint32_t TxWaiting = 7;
    uint32_t Connected = 1;

    // ---- DeviceProvider ----
    DWORD create(DWORD, DWORD, uintptr_t* context) override {
        // One open at a time: a second gets ERROR_BUSY until close, not merely cleanup, has run.
        std::lock_guard lock(mutex_);
        if (open_)
            return ERROR_BUSY;
        open_ = true;
        active_ = true;
        *context = 1;
        return ERROR_SUCCESS;
    }

    // Returns true when the request stays pending and false when it has already been completed.
    bool deviceControl(const k317device::IoRequestPtr& request) override {
        const DWORD code = request->controlCode();
        {
            // Logged before any check, so refused requests count too. The input is copied because
            // the buffer belongs to the sender.
            std::lock_guard lock(mutex_);
            const auto* in = static_cast<const unsigned char*>(request->inputBuffer());
            log_.push_back({code, std::vector<unsigned char>(in, in + request->inputLength()),
                            request->outputLength()});
            if (auto it = failing_.find(code); it != failing_.end()) {
                request->complete(it->second, 0);
                return false;
            }
            if (holding_.count(code)) {
                held_.push_back(request);
                return true;
            }
        }
        // Called outside the block above, as serve locks the same non-recursive mutex.
        return serve(request);
    }

    // If the read was already taken by a completion or a stop, take finds nothing and the cancel
    // does nothing, so no request is completed twice.
    void cancel(const k317device::IoRequestPtr& request) override {
        if (take(request))
            request->complete(ERROR_OPERATION_ABORTED, 0);
    }

    // As the driver's cleanup: both channels stopped, every pipe aborted, held requests ended.
    void cleanup(uintptr_t) override {
        // Requests are gathered under the lock and ended after it. The device still counts as open
        // until close.
        std::vector<k317device::IoRequestPtr> ended;
        {
            std::lock_guard lock(mutex_);
            ++cleanups_;
            for (auto& queue : reads_) {
                ended.insert(ended.end(), queue.begin(), queue.end());
                queue.clear();
            }
            ended.insert(ended.end(), held_.begin(), held_.end());
            held_.clear();
            armed_[0] = armed_[1] = false;
        }
        for (auto& request : ended)
            request->complete(ERROR_OPERATION_ABORTED, 0);
    }

    // The next open starts with no FPGA loaded, but scripted failures, holds and the log remain.
    void close(uintptr_t) override {
        std::lock_guard lock(mutex_);
        open_ = active_ = fpgaLoaded_ = false;
        armed_[0] = armed_[1] = false;
    }

private:
    // The listed codes are those of channel 1; IoctlForChannel derives the channel 0 code from
    // each. Requests without a channel give -1, which must not be used as an index.
    static int ChannelOf(DWORD code) {
        for (DWORD base : {IoctlSetupChannel1, IoctlRunChannel1, IoctlStopChannel1,
                           IoctlSetTuningWord1, IoctlReadChannel1, IoctlSetPhaseShiftWord1}) {
            if (code == base)
                return 1;
            if (code == IoctlForChannel(base, 0))
                return 0;
        }
        return -1;
    }

    // Always returns false, so that serve can complete a request and report it as no longer
    // pending in one statement. An error forces the byte count to 0.
    static bool Done(const k317device::IoRequestPtr& request, DWORD error, DWORD bytes = 0) {
        request->complete(error, error ? 0 : bytes);
        return false;
    }

    // Copies the value without looking at the output length, so the size must have been checked
    // before.
    template <class T>
    static bool Answer(const k317device::IoRequestPtr& request, const T& value) {
        std::memcpy(request->outputBuffer(), &value, sizeof value);
        return Done(request, ERROR_SUCCESS, sizeof value);
    }

    void keepHeld(const k317device::IoRequestPtr& request) {
        std::lock_guard lock(mutex_);
        held_.push_back(request);
    }

    bool serve(const k317device::IoRequestPtr& request) {
        const DWORD code = request->controlCode();
        // Answered ahead of the lock and the gate, so it works whatever state the device is in;
        // hence its own length check.
        if (code == IoctlIsConnected)
            return request->outputLength() == 4 ? Answer(request, Connected)
                                                : Done(request, ERROR_INVALID_PARAMETER);
        // A unique_lock, because the stop branch has to let go early.
        std::unique_lock lock(mutex_);
        const K317RequestBuffers buffers{request->inputBuffer(), request->inputLength(),
                                         request->outputBuffer() != nullptr,
                                         request->outputLength()};
        K317RequestStatus status = K317CheckRequest(code, buffers, K317MaxStreamRead(Connection));
        const int channel = ChannelOf(code);
        // The gate is asked only once the size and value check has passed, and armed_ is indexed
        // only for a request that has a channel.
        if (status == K317RequestStatus::Success)
            status = K317CheckGate(FindK317Request(code)->Gate,
                                   {active_, fpgaLoaded_, channel >= 0 && armed_[channel]});
        if (status != K317RequestStatus::Success)
            return Done(request, K317Win32Error(status));
        const DWORD reported = K317ReportedBytes(*FindK317Request(code), request->outputLength());

        // Stays pending until a test completes it or a stop, cancel or cleanup ends it. A run
        // request is not needed first.
        if (code == IoctlReadChannel1 || code == IoctlReadChannel0) {
            reads_[channel].push_back(request);
            return true;
        }
        // The reads end before the stop request does, so a sender that sees its stop succeed has
        // none of the earlier reads left pending.
        if (code == IoctlStopChannel1 || code == IoctlStopChannel0) {
            armed_[channel] = false;
            std::deque<k317device::IoRequestPtr> aborted;
            aborted.swap(reads_[channel]);
            lock.unlock();
            for (auto& read : aborted)
                read->complete(ERROR_OPERATION_ABORTED, 0);
            return Done(request, ERROR_SUCCESS);
        }
        if (code == IoctlReadPipe0 || code == IoctlReadPipe1 || code == IoctlReadPipe2) {
            std::memset(request->outputBuffer(), 0x5A, request->outputLength());
            return Done(request, ERROR_SUCCESS, request->outputLength());
        }
        // The data to write travels in the output buffer, so its length is the count written.
        if (code == IoctlWritePipe0 || code == IoctlWritePipe1 || code == IoctlWritePipe2)
            return Done(request, ERROR_SUCCESS, request->outputLength());
        if (code == IoctlGetDriverVersion)
            return Answer(request, K317DriverInterfaceVersion);
        if (code == IoctlGetInterface || code == IoctlGetInterfaceVariant)
            return Answer(request, Connection);
        if (code == IoctlGetDeviceConfig)
            return Answer(request, Config);
        // The image, too, arrives in the output buffer.
        if (code == IoctlLoadFpga) {
            const auto* bytes = static_cast<const unsigned char*>(request->outputBuffer());
            image_.assign(bytes, bytes + request->outputLength());
            fpgaLoaded_ = true;
            return Done(request, ERROR_SUCCESS);
        }
        // Falls through to the final return, as the COM port open, close and read do.
        if (code == IoctlSetupChannel1 || code == IoctlSetupChannel0)
            armed_[channel] = true;
        if (code == IoctlIsAdcBusy)
            return Answer(request, AdcBusy);
        if (code == IoctlGetAdcStatus)
            return Answer(request, AdcStatus);
        if (code == IoctlOpenComPort || code == IoctlCloseComPort)
            comOpen_ = code == IoctlOpenComPort;
        // Widened to 32 bits, since Answer sends as many bytes as the value's type has.
        if (code == IoctlIsComPortOpened)
            return Answer(request, uint32_t{comOpen_});
        if (code == IoctlGetComRxWaiting)
            return Answer(request, RxWaiting);
        if (code == IoctlGetComTxWaiting)
            return Answer(request, TxWaiting);
        if (code == IoctlReadComPort)
            std::memset(request->outputBuffer(), 0xC5, request->outputLength());
        if (code == IoctlReadCalibration) {
            const size_t have = Calibration.size() * sizeof(CalibrationEntry);
            // Cut to the caller's buffer; with no entries the request succeeds with 0 bytes.
            const DWORD n = static_cast<DWORD>(std::min<size_t>(have, request->outputLength()));
            std::memcpy(request->outputBuffer(), Calibration.data(), n);
            return Done(request, ERROR_SUCCESS, n);
        }
        return Done(request, ERROR_SUCCESS, reported);
    }

    // True hands the caller the duty to complete the request, which is now in no queue.
    bool take(const k317device::IoRequestPtr& request) {
        std::lock_guard lock(mutex_);
        for (auto& queue : reads_) {
            auto it = std::find(queue.begin(), queue.end(), request);
            if (it != queue.end()) {
                queue.erase(it);
                return true;
            }
        }
        auto it = std::find(held_.begin(), held_.end(), request);
        if (it == held_.end())
            return false;
        held_.erase(it);
        return true;
    }

    std::mutex mutex_;
    std::vector<Request> log_;
    std::map<DWORD, DWORD> failing_;
    std::set<DWORD> holding_;
    std::vector<k317device::IoRequestPtr> held_;
    std::deque<k317device::IoRequestPtr> reads_[2];
    // Never reset, so numbering continues when a channel is stopped and started again.
    uint32_t readsCompleted_[2] = {};
    std::vector<unsigned char> image_;
    bool open_ = false;
    bool active_ = false;
    bool fpgaLoaded_ = false;
    bool armed_[2] = {};
    bool comOpen_ = false;
    int cleanups_ = 0;
};
