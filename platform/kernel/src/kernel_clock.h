// The kernel's clock, in 100 ns units: real (monotonic) time, or a manual clock that tests
// move. Waits with a deadline go through it, so that a test passes a five-second time-out at
// once.
#pragma once

#include <wdm.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace k317kernel::clock {

constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

int64_t now();
// The deadline of a wait's Timeout: NULL none, negative relative, positive absolute.
int64_t deadlineOf(const LARGE_INTEGER* timeout);
// Blocks on `cv` under `lock` (the dispatcher lock) until notified, woken spuriously, or the
// deadline passes; the caller re-checks its condition and the time.
void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline);
// Time passes for the calling thread: it sleeps (spins when `busy`), or the manual clock
// moves on.
void pass(int64_t ticks, bool busy);

} // namespace k317kernel::clock
