/*
 * Provides the time source in two forms: a steady clock shared by the whole process, and a manual
 * one that is moved by hand and then notifies its subscribers.
 */
#include <k317usb_clock.h>

#include <algorithm>

namespace k317usb {
namespace {

class SteadyClock final : public Clock {
public:
    int64_t now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::optional<std::chrono::steady_clock::time_point>
    realInstant(int64_t deadline) const override {
        // now() counts nanoseconds from the steady clock's own epoch, so a deadline converts back
        // without an offset.
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    }
    uint64_t subscribe(Listener) override { return 0; }
    void unsubscribe(uint64_t) override {}
};

} // namespace

std::shared_ptr<Clock> RealClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

uint64_t ManualClock::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
}

void ManualClock::unsubscribe(uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ManualClock::advance(std::chrono::nanoseconds interval) {
    // The time moves before the listeners run, and they run with mutex_ held: once unsubscribe()
    // returns on another thread, that listener is not called again.
    now_ += interval.count();
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_)
        listener();
}

} // namespace k317usb
