/*
 * Supplies the time for kernel waits and delays, either from the steady clock or from a manual
 * value that moves only on request. Both count in the same units from the same base, so a deadline
 * means the same on either. Timed waits under the manual clock register their condition variable,
 * and each move of the clock notifies them all so that their callers compare the deadline again.
 * The dispatcher lock guards that list and the switch between clocks.
 */
#include "kernel_clock.h"
#include "bug_check.h"
#include "dispatcher.h"
#include "kernel_thread.h"

#include <k317kernel_test.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace k317kernel::clock {
namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
// The clock reads as system time (100 ns since 1601), starting near 2024-01-01.
constexpr int64_t kBase = 133'485'408'000'000'000;

struct ManualState {
    std::atomic<bool> active{false};
    std::atomic<int64_t> now{0};
    int64_t installedAt = 0;
    std::vector<std::condition_variable*> timedWaiters; // under the dispatcher lock
};

ManualState& manual() {
    // Never destroyed, so threads still running at process exit can go on using it.
    static ManualState* state = new ManualState;
    return *state;
}

const std::chrono::steady_clock::time_point& realEpoch() {
    static const auto epoch = std::chrono::steady_clock::now();
    return epoch;
}

int64_t realNow() {
    return kBase + std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now() - realEpoch())
                       .count();
}

void advanceManual(int64_t ticks) {
    ManualState& m = manual();
    // A waiter holds this lock from checking its deadline until it blocks, so the clock can't move
    // unnoticed in between. Callers must not hold the lock already.
    std::lock_guard lock(dispatcherLock());
    m.now += ticks;
    for (auto* cv : m.timedWaiters)
        cv->notify_all();
}

} // namespace

int64_t now() {
    ManualState& m = manual();
    return m.active ? m.now.load() : realNow();
}

int64_t deadlineOf(const LARGE_INTEGER* timeout) {
    if (!timeout)
        return kNoDeadline;
    // At time 1000, a timeout of -50 gives 1050 and one of 300 gives 300, which has already
    // passed. Zero gives the current time, so such a wait expires at once.
    return timeout->QuadPart > 0 ? timeout->QuadPart : now() - timeout->QuadPart;
}

void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline) {
    ManualState& m = manual();
    if (deadline == kNoDeadline) {
        cv.wait(lock);
    } else if (m.active) {
        // The wait releases the lock, which lets the clock advance meanwhile. The entry is removed
        // before returning because the condition variable may not outlive the caller's wait.
        m.timedWaiters.push_back(&cv);
        cv.wait(lock);
        m.timedWaiters.erase(std::find(m.timedWaiters.begin(), m.timedWaiters.end(), &cv));
    } else {
        // Undoes the arithmetic of realNow to get back to a steady-clock time point.
        cv.wait_until(lock, realEpoch() + Ticks(deadline - kBase));
    }
}

void pass(int64_t ticks, bool busy) {
    if (ticks <= 0) {
        std::this_thread::yield();
    } else if (manual().active) {
        // The manual clock is shared, so delays add up: two threads that each pass 100 ticks move
        // it by 200. The yield gives woken waiters a chance to run.
        advanceManual(ticks);
        std::this_thread::yield();
    } else if (busy) {
        const int64_t end = realNow() + ticks;
        while (realNow() < end) {
        }
    } else {
        std::this_thread::sleep_for(Ticks(ticks));
    }
}

} // namespace k317kernel::clock

namespace k317kernel {

ManualClock::ManualClock() {
    auto& m = clock::manual();
    std::lock_guard lock(dispatcherLock());
    m.now = clock::realNow();
    m.installedAt = m.now;
    // Activated last because now() reads without the lock and must not see the new mode with an
    // old time. Starting from real time avoids a jump.
    m.active = true;
}

ManualClock::~ManualClock() {
    auto& m = clock::manual();
    std::lock_guard lock(dispatcherLock());
    m.active = false;
    // Waiters blocked on the manual clock would otherwise stay asleep; once woken, they can wait
    // again on real time.
    for (auto* cv : m.timedWaiters)
        cv->notify_all();
}

void ManualClock::advance(std::chrono::nanoseconds interval) {
    // Parts of a tick are cut off: 250 ns moves the clock by 2 ticks and 99 ns by none.
    clock::advanceManual(std::chrono::duration_cast<clock::Ticks>(interval).count());
}

std::chrono::nanoseconds ManualClock::elapsed() const {
    auto& m = clock::manual();
    return clock::Ticks(m.now - m.installedAt);
}

} // namespace k317kernel

using namespace k317kernel;

VOID KeStallExecutionProcessor(ULONG MicroSeconds) {
    // A microsecond is 10 ticks. Widening first keeps large values from overflowing 32 bits in the
    // multiplication.
    clock::pass(int64_t{MicroSeconds} * 10, true);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    requireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    const int64_t deadline = clock::deadlineOf(Interval);
    if (deadline == clock::kNoDeadline)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "KeDelayExecutionThread without an interval");
    // An absolute time in the past gives a negative count, for which pass() only yields.
    clock::pass(deadline - clock::now(), false);
    return STATUS_SUCCESS;
}
