// The time base of the simulated receivers, in nanoseconds. Sample streams and the serial port
// move with it; tests replace the real clock by a ManualClock so that time moves only when told.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace k317usb {

class Clock {
public:
    using Listener = std::function<void()>;

    virtual ~Clock() = default;
    virtual int64_t now() const = 0;
    // The steady-clock instant at which this clock reaches `deadline`, or nothing when only
    // advance() moves it: a waiter then waits until a listener wakes it.
    virtual std::optional<std::chrono::steady_clock::time_point>
    realInstant(int64_t deadline) const = 0;
    // Listeners run after every move of a manual clock; the real clock never calls them.
    virtual uint64_t subscribe(Listener listener) = 0;
    virtual void unsubscribe(uint64_t id) = 0;
};

// The process's monotonic clock.
std::shared_ptr<Clock> RealClock();

class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t start = 0) : now_(start) {}

    int64_t now() const override { return now_.load(); }
    std::optional<std::chrono::steady_clock::time_point> realInstant(int64_t) const override {
        return std::nullopt;
    }
    uint64_t subscribe(Listener listener) override;
    void unsubscribe(uint64_t id) override;

    void advance(std::chrono::nanoseconds interval);

private:
    std::atomic<int64_t> now_;
    std::mutex mutex_; // guards the listeners; held while they run
    std::vector<std::pair<uint64_t, Listener>> listeners_;
    uint64_t nextId_ = 1;
};

} // namespace k317usb
