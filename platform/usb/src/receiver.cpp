/*
 * Plays the receiver's side of its USB endpoints: transfers wait in one queue per endpoint slot
 * until the firmware model can answer them. A submit tries the transfer at once if it becomes the
 * front of its queue; otherwise, or without an answer yet, a worker thread retries when it is
 * notified or sample data falls due. One mutex guards the queues, the fault settings and the
 * firmware, and is released while ended transfers are completed. The public class forwards to a
 * shared state object, which the sync line can trigger too.
 */
#include "firmware.h"
#include "stream_renderer.h"

#include <k317usb_receiver.h>
#include <k317usb_sync_line.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace k317usb {

using namespace detail;

namespace {

// Queue slots: 0 the control endpoint, then the bulk endpoints in descriptor order.
constexpr size_t kSlots = 1 + kBulkEndpoints.size();

// The slot is the bulk index plus one, since slot 0 is the control endpoint: bulk index 1 is slot
// 2. An endpoint the device lacks has no slot.
std::optional<size_t> SlotOf(uint8_t endpoint) {
    if (endpoint == kControlEndpoint)
        return 0;
    if (const auto bulk = Firmware::bulkIndex(endpoint))
        return *bulk + 1;
    return std::nullopt;
}

bool IsSampleEndpoint(uint8_t endpoint) {
    return endpoint == 0x81 || endpoint == 0x82;
}

// The next Count successful transfers of a slot carry at most Bytes bytes; a Count of 0 means no
// shortening.
struct ShortTransfers {
    uint32_t Count = 0;
    uint32_t Bytes = 0;
};

// A transfer taken off its queue, to be ended without the lock.
struct Ending {
    Transfer* Which;
    size_t Slot;
    TransferStatus Status;
    uint32_t Actual;
    std::optional<StreamSlice> Samples;
};

// Needs no lock, because the transfer has left its queue and no other path will end it.
void Finish(const Ending& ending) {
    if (ending.Samples)
        RenderSlice(*ending.Samples, ending.Which->Buffer);
    ending.Which->Status = ending.Status;
    ending.Which->Actual = ending.Actual;
}

} // namespace

// Methods called from outside lock for themselves; attempt, service, nextDeadline, demand and
// takeAll expect the mutex held.
class SimulatedReceiver::State final : public SyncMember {
public:
    State(ReceiverConfig receiverConfig, std::shared_ptr<Clock> receiverClock)
        : config(std::move(receiverConfig)), clock(std::move(receiverClock)),
          signal(MakeSignalModel(config)), firmware(config, signal) {}

    void trigger(int64_t now) override {
        std::lock_guard lock(mutex);
        firmware.trigger(now);
        cv.notify_all();
    }

    Submitted submit(Transfer& transfer);
    bool cancel(Transfer& transfer);
    void abort(size_t slot);
    void unplug();
    void run();
    void shutDown() {
        std::lock_guard lock(mutex);
        stopping = true;
        cv.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable cv;
    // config, signal and firmware are built in this order: signal is made from config, and
    // firmware from both.
    const ReceiverConfig config;
    const std::shared_ptr<Clock> clock;
    const SignalModel signal;
    Firmware firmware;
    std::array<std::deque<Transfer*>, kSlots> queues;
    // abort waits for a slot's count to reach zero, so whoever takes a transfer off a queue must
    // raise the count under the same lock.
    std::array<unsigned, kSlots> ending{}; // taken off the queue, not yet ended
    std::array<bool, kSlots> noAnswer{};
    std::array<ShortTransfers, kSlots> shortTransfers{};
    std::unordered_map<uint8_t, ControlFault> controlFaults;
    bool isPlugged = true;
    bool stopping = false;
    uint64_t clockListener = 0;

private:
    // Ends the first transfer of the slot if the device answers it now.
    std::optional<Ending> attempt(size_t slot, int64_t now, bool& fired);
    std::optional<Ending> attemptControl(Transfer& transfer, uint32_t limit, int64_t now);
    std::optional<Ending> attemptBulk(Transfer& transfer, size_t slot, uint32_t limit, int64_t now,
                                      bool& fired);
    std::vector<Ending> service(int64_t now, bool& fired);
    std::optional<int64_t> nextDeadline();
    uint64_t demand(size_t slot) const;
    // Ends transfers without the lock: their completions run, then the line fires.
    void finishAll(std::unique_lock<std::mutex>& lock, const std::vector<Ending>& endings,
                   bool fired, int64_t now, bool callCompletions);
    std::vector<Ending> takeAll(size_t slot, TransferStatus status);
};

// Needs a non-empty queue and leaves the transfer on it; no value means that it keeps waiting.
std::optional<Ending> SimulatedReceiver::State::attempt(size_t slot, int64_t now, bool& fired) {
    Transfer& transfer = *queues[slot].front();
    ShortTransfers& shortened = shortTransfers[slot];
    // With Length 4096 and Bytes 512 the limit is 512, and the transfer can succeed with 512
    // bytes. A Bytes above Length changes nothing but still uses up a count.
    const uint32_t limit =
        shortened.Count > 0 ? std::min(transfer.Length, shortened.Bytes) : transfer.Length;
    std::optional<Ending> ended;
    if (transfer.Length > 0 && transfer.Buffer == nullptr)
        ended = Ending{&transfer, slot, TransferStatus::Stall, 0, std::nullopt};
    else if (slot == 0)
        ended = attemptControl(transfer, limit, now);
    else
        ended = attemptBulk(transfer, slot, limit, now, fired);
    if (ended && ended->Status == TransferStatus::Success && shortened.Count > 0)
        --shortened.Count;
    return ended;
}

std::optional<Ending> SimulatedReceiver::State::attemptControl(Transfer& transfer, uint32_t limit,
                                                               int64_t now) {
    const auto fault = controlFaults.find(transfer.Setup.Request);
    // A request without an answer stays at the front of slot 0 and holds back the control requests
    // behind it until its fault is changed or it is taken off the queue.
    if (fault != controlFaults.end() && fault->second == ControlFault::NoAnswer)
        return std::nullopt;
    if (fault != controlFaults.end() && fault->second == ControlFault::Stall)
        return Ending{&transfer, 0, TransferStatus::Stall, 0, std::nullopt};
    const ControlOutcome outcome = firmware.control(transfer.Setup, transfer.Buffer, limit, now);
    return Ending{&transfer, 0, outcome.Stall ? TransferStatus::Stall : TransferStatus::Success,
                  outcome.Actual, std::nullopt};
}

std::optional<Ending> SimulatedReceiver::State::attemptBulk(Transfer& transfer, size_t slot,
                                                            uint32_t limit, int64_t now,
                                                            bool& fired) {
    const size_t bulk = slot - 1;
    const auto ended = [&](TransferStatus status, uint32_t actual) {
        return Ending{&transfer, slot, status, actual, std::nullopt};
    };
    // The stall comes before noAnswer, so a halted or unconfigured endpoint refuses transfers even
    // when it is told not to answer.
    if (firmware.configuration() == 0 || firmware.halted(bulk))
        return ended(TransferStatus::Stall, 0);
    if (noAnswer[slot])
        return std::nullopt;
    if (!IsInEndpoint(transfer.Endpoint)) {
        fired |= firmware.bulkOut(transfer.Endpoint, transfer.Buffer, limit, now);
        return ended(TransferStatus::Success, limit);
    }
    if (transfer.Endpoint == kReplyEndpoint) {
        if (limit > 0 && !firmware.hasReply())
            return std::nullopt;
        return ended(TransferStatus::Success, firmware.takeReply(transfer.Buffer, limit));
    }
    StreamChannel& channel = firmware.channel(static_cast<unsigned>(bulk));
    // Production is brought up to now for all the bytes the queue asks for. The transfer then ends
    // only if its whole limit is there: 300 queued bytes leave a limit of 512 waiting.
    channel.produce(now, demand(slot));
    if (channel.queued() < limit)
        return std::nullopt;
    Ending ending = ended(TransferStatus::Success, limit);
    ending.Samples = channel.take(limit);
    return ending;
}

// Counts full lengths, not shortened ones: two waiting transfers of 4096 bytes make 8192.
uint64_t SimulatedReceiver::State::demand(size_t slot) const {
    uint64_t bytes = 0;
    for (const Transfer* transfer : queues[slot])
        bytes += transfer->Length;
    return bytes;
}

// Serving each slot from its front until one transfer cannot end keeps the order within an
// endpoint, while a blocked endpoint does not hold up the others.
std::vector<Ending> SimulatedReceiver::State::service(int64_t now, bool& fired) {
    std::vector<Ending> endings;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        while (!queues[slot].empty()) {
            std::optional<Ending> ended = attempt(slot, now, fired);
            if (!ended)
                break;
            queues[slot].pop_front();
            ++ending[slot];
            endings.push_back(std::move(*ended));
        }
    }
    return endings;
}

// The earliest time at which a front sample transfer can end by itself. Control, reply and
// outgoing transfers have no such time and depend on a wake-up.
std::optional<int64_t> SimulatedReceiver::State::nextDeadline() {
    std::optional<int64_t> deadline;
    for (size_t slot = 1; slot < kSlots; ++slot) {
        if (queues[slot].empty() || noAnswer[slot] || !IsSampleEndpoint(kBulkEndpoints[slot - 1]))
            continue;
        const Transfer& front = *queues[slot].front();
        const ShortTransfers& shortened = shortTransfers[slot];
        const uint32_t limit =
            shortened.Count > 0 ? std::min(front.Length, shortened.Bytes) : front.Length;
        const auto when = firmware.channel(static_cast<unsigned>(slot - 1)).timeWhenQueued(limit);
        if (when && (!deadline || *when < *deadline))
            deadline = when;
    }
    return deadline;
}

// Expects the lock held and the endings already counted, and returns with the lock held again.
// submit passes false for callCompletions because its caller learns of the end from the return
// value.
void SimulatedReceiver::State::finishAll(std::unique_lock<std::mutex>& lock,
                                         const std::vector<Ending>& endings, bool fired,
                                         int64_t now, bool callCompletions) {
    // A completion may submit or cancel, and the line may call trigger; these take the mutex, so
    // they cannot run under it.
    lock.unlock();
    for (const Ending& ended : endings) {
        Finish(ended);
        if (callCompletions)
            ended.Which->Completion(*ended.Which);
    }
    if (fired && config.Line)
        config.Line->fire(now);
    lock.lock();
    // The counts drop only after the completions have returned, which is what abort waits for.
    for (const Ending& ended : endings)
        --ending[ended.Slot];
    cv.notify_all();
}

// Completed means that Status and Actual are set and no completion is called. Pending leaves the
// end to the completion, which may even have run before this returns.
Submitted SimulatedReceiver::State::submit(Transfer& transfer) {
    std::unique_lock lock(mutex);
    const auto slot = SlotOf(transfer.Endpoint);
    if (!isPlugged || !slot) {
        transfer.Status = isPlugged ? TransferStatus::Stall : TransferStatus::DeviceGone;
        transfer.Actual = 0;
        return Submitted::Completed;
    }
    // What was made while this transfer was not waiting yet is judged without it.
    const int64_t now = clock->now();
    if (IsSampleEndpoint(transfer.Endpoint))
        firmware.channel(static_cast<unsigned>(*slot - 1)).produce(now, demand(*slot));
    // Read before the push: only a transfer that becomes the front may be tried here, or it would
    // overtake those before it.
    const bool first = queues[*slot].empty();
    queues[*slot].push_back(&transfer);
    cv.notify_all();
    if (!first)
        return Submitted::Pending;
    bool fired = false;
    std::optional<Ending> ended = attempt(*slot, now, fired);
    if (!ended)
        return Submitted::Pending;
    queues[*slot].pop_front();
    ++ending[*slot];
    finishAll(lock, {std::move(*ended)}, fired, now, false);
    return Submitted::Completed;
}

// Raising the count under the lock that clears the queue leaves no moment in which a transfer is
// in neither.
std::vector<Ending> SimulatedReceiver::State::takeAll(size_t slot, TransferStatus status) {
    std::vector<Ending> endings;
    for (Transfer* transfer : queues[slot])
        endings.push_back({transfer, slot, status, 0, std::nullopt});
    ending[slot] += static_cast<unsigned>(endings.size());
    queues[slot].clear();
    return endings;
}

// Returns true once the completion has run; false means that the transfer is not waiting here,
// because it has ended, is ending or was never queued.
bool SimulatedReceiver::State::cancel(Transfer& transfer) {
    std::unique_lock lock(mutex);
    const auto slot = SlotOf(transfer.Endpoint);
    if (!slot)
        return false;
    auto& queue = queues[*slot];
    const auto found = std::find(queue.begin(), queue.end(), &transfer);
    if (found == queue.end())
        return false;
    queue.erase(found);
    ++ending[*slot];
    finishAll(lock, {{&transfer, *slot, TransferStatus::Cancelled, 0, std::nullopt}}, false, 0,
              true);
    return true;
}

// takeAll runs while the lock is still held. The wait then covers transfers another thread had
// already taken off, so a completion must not abort its own slot.
void SimulatedReceiver::State::abort(size_t slot) {
    std::unique_lock lock(mutex);
    finishAll(lock, takeAll(slot, TransferStatus::Cancelled), false, 0, true);
    cv.wait(lock, [&] { return ending[slot] == 0; });
}

void SimulatedReceiver::State::unplug() {
    std::unique_lock lock(mutex);
    // Set under the lock that also empties the queues, so no submit can slip in between and later
    // ones get DeviceGone. A second call finds the queues empty.
    isPlugged = false;
    std::vector<Ending> endings;
    for (size_t slot = 0; slot < kSlots; ++slot)
        for (Ending& ended : takeAll(slot, TransferStatus::DeviceGone))
            endings.push_back(std::move(ended));
    finishAll(lock, endings, false, 0, true);
}

// The lock is held from reading the clock to the wait, so that a change announced under the mutex
// cannot fall between them unnoticed.
void SimulatedReceiver::State::run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        const int64_t now = clock->now();
        bool fired = false;
        const std::vector<Ending> endings = service(now, fired);
        if (!endings.empty() || fired) {
            finishAll(lock, endings, fired, now, true);
            continue;
        }
        const std::optional<int64_t> deadline = nextDeadline();
        // Without a deadline, or when the clock gives no real instant for it, only a notification
        // ends the wait, such as the clock listener's. A spurious wake-up merely repeats the pass.
        const auto real = deadline ? clock->realInstant(*deadline) : std::nullopt;
        if (real)
            cv.wait_until(lock, *real);
        else
            cv.wait(lock);
    }
}

// ---- SimulatedReceiver ----

SimulatedReceiver::SimulatedReceiver(ReceiverConfig config, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(std::move(config), std::move(clock))) {
    State* state = state_.get();
    state->clockListener = state->clock->subscribe([state] {
        std::lock_guard lock(state->mutex);
        state->cv.notify_all();
    });
    if (state->config.Line)
        state->config.Line->attach(state_);
    thread_ = std::thread([state] { state->run(); });
}

SimulatedReceiver::~SimulatedReceiver() {
    // The worker is stopped first. The listener holds a bare pointer to the state, so it is
    // unsubscribed while the state still exists. What still waits then ends as DeviceGone on this
    // thread.
    state_->shutDown();
    thread_.join();
    state_->clock->unsubscribe(state_->clockListener);
    if (state_->config.Line)
        state_->config.Line->detach(state_.get());
    state_->unplug();
}

const ReceiverConfig& SimulatedReceiver::config() const {
    return state_->config;
}

Submitted SimulatedReceiver::submit(Transfer& transfer) {
    return state_->submit(transfer);
}

bool SimulatedReceiver::cancel(Transfer& transfer) {
    return state_->cancel(transfer);
}

void SimulatedReceiver::abortEndpoint(uint8_t endpoint) {
    if (const auto slot = SlotOf(endpoint))
        state_->abort(*slot);
}

void SimulatedReceiver::unplug() {
    state_->unplug();
}

bool SimulatedReceiver::plugged() const {
    std::lock_guard lock(state_->mutex);
    return state_->isPlugged;
}

uint8_t SimulatedReceiver::configurationValue() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.configuration();
}

void SimulatedReceiver::setControlFault(uint8_t request, ControlFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->controlFaults[request] = fault;
    state_->cv.notify_all();
}

// The control endpoint is left out, since its faults are set per request.
void SimulatedReceiver::setNoAnswer(uint8_t endpoint, bool noAnswer) {
    std::lock_guard lock(state_->mutex);
    if (const auto slot = SlotOf(endpoint); slot && *slot > 0)
        state_->noAnswer[*slot] = noAnswer;
    state_->cv.notify_all();
}

// The wake-up retries the endpoint's waiting transfers, which then end as stalled.
void SimulatedReceiver::haltEndpoint(uint8_t endpoint) {
    std::lock_guard lock(state_->mutex);
    if (const auto bulk = Firmware::bulkIndex(endpoint))
        state_->firmware.halt(*bulk);
    state_->cv.notify_all();
}

// Replaces what was left of an earlier setting; a count of 0 ends the shortening.
void SimulatedReceiver::shortenTransfers(uint8_t endpoint, uint32_t count, uint32_t bytes) {
    std::lock_guard lock(state_->mutex);
    if (const auto slot = SlotOf(endpoint))
        state_->shortTransfers[*slot] = {count, bytes};
    state_->cv.notify_all();
}

void SimulatedReceiver::setAdcBusy(bool busy) {
    std::lock_guard lock(state_->mutex);
    state_->firmware.adc().setBusy(busy);
}

std::vector<uint8_t> SimulatedReceiver::statusBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.statusBytes();
}

FpgaState SimulatedReceiver::fpgaState() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.fpgaState();
}

ChannelSnapshot SimulatedReceiver::channel(unsigned index) const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.channel(index).snapshot();
}

bool SimulatedReceiver::syncArmed() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.armed();
}

uint8_t SimulatedReceiver::adcControl() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.adc().control();
}

std::vector<uint16_t> SimulatedReceiver::adcProgram() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.adc().programmed();
}

void SimulatedReceiver::recordRegisterWrites(bool record) {
    std::lock_guard lock(state_->mutex);
    state_->firmware.recordRegisterWrites(record);
}

std::vector<RegisterWrite> SimulatedReceiver::takeRegisterWrites() {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.takeRegisterWrites();
}

// The current time is passed in so that the port first deals with the bytes due until now.
void SimulatedReceiver::serialSend(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(state_->mutex);
    state_->firmware.serial().receive(bytes, state_->clock->now());
}

std::vector<uint8_t> SimulatedReceiver::takeSerialTransmitted() {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.serial().takeTransmitted(state_->clock->now());
}

bool SimulatedReceiver::serialEnabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.serial().enabled();
}

uint16_t SimulatedReceiver::serialDivisor() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmware.serial().divisor();
}

} // namespace k317usb
