// Moves the simulated receivers' clock on one block period at a time, each time only once the
// blocks made so far have reached the application. The stream then never outruns the stack (the
// library's block queues drop what a lagging stage cannot take, and a receiver's FIFO what
// nobody reads), however slowly the stack runs under ThreadSanitizer, and a test counts blocks
// rather than seconds.
#pragma once

#include "tests/usb_end_to_end/block_counter.h"

#include <k317usb_clock.h>

#include <chrono>
#include <cstdint>

namespace usb_end_to_end {

// The time that `samples` samples take at `rate` samples per second, rounded up.
inline std::chrono::nanoseconds PeriodOf(uint32_t samples, uint32_t rate) {
    return std::chrono::nanoseconds((uint64_t{samples} * 1'000'000'000 + rate - 1) / rate);
}

class StreamPacer {
public:
    // `lag`: how many of the blocks made may still be on their way when the clock moves on (a
    // resampling stage holds back part of a block).
    StreamPacer(k317usb::ManualClock& clock, std::chrono::nanoseconds period,
                const BlockCounter& blocks, uint64_t lag = 0)
        : clock_(clock), period_(period), blocks_(blocks), first_(blocks.Count()), lag_(lag) {}

    // One more block period; false when the blocks made so far did not come.
    bool Step() {
        clock_.advance(period_);
        ++made_;
        return made_ <= lag_ || blocks_.WaitFor(first_ + made_ - lag_);
    }
    bool Steps(uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            if (!Step())
                return false;
        }
        return true;
    }

private:
    k317usb::ManualClock& clock_;
    const std::chrono::nanoseconds period_;
    const BlockCounter& blocks_;
    const uint64_t first_;
    const uint64_t lag_;
    uint64_t made_ = 0;
};

} // namespace usb_end_to_end
