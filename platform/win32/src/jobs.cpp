// Job objects and their watchdog.
#include "error_map.h"
#include "job_object.h"
#include "sigpipe_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace k317w32 {
namespace {

// A fixed size, because the watchdog can't allocate memory after the fork.
constexpr int kWatchdogCapacity = 4096;

// The watchdog, between fork and _exit: only async-signal-safe calls. Messages are pids to
// watch (positive) and pids that have ended (negative); when the pipe breaks, every watched
// process is killed.
[[noreturn]] void watchdogMain(int readFd) {
    // With the read end at descriptor 0, everything from 1 up can be closed. That includes the
    // inherited write end, which would otherwise keep the pipe from ever breaking.
    if (readFd != 0)
        dup2(readFd, 0);
    close_range(1, ~0u, 0);
    pid_t watched[kWatchdogCapacity];
    int count = 0;
    int32_t message;
    while (read(0, &message, sizeof message) == sizeof message) {
        if (message > 0 && count < kWatchdogCapacity) {
            watched[count++] = message;
        } else if (message < 0) {
            // Removes by moving the last entry into the gap, and i-- makes the loop check the
            // moved entry too. With 10, 20, 30 and message -20, 30 takes the place of 20 and is
            // tested next. Pids that were sent twice lose both entries.
            for (int i = 0; i < count; ++i)
                if (watched[i] == -message)
                    watched[i--] = watched[--count];
        }
    }
    for (int i = 0; i < count; ++i)
        kill(watched[i], SIGKILL);
    _exit(0);
}

} // namespace

JobObject::~JobObject() {
    if (watchdogPipe_ >= 0)
        close(watchdogPipe_);
}

bool JobObject::setKillOnClose(bool kill) {
    std::lock_guard lock(mutex_);
    killOnClose_ = kill;
    // The watchdog is started once and kept for later calls.
    if (kill && watchdog_ == 0 && !startWatchdog())
        return false;
    // Processes added before the limit was set have not been reported yet.
    for (pid_t pid : processes_)
        tellWatchdog(pid);
    return true;
}

bool JobObject::add(pid_t pid) {
    std::lock_guard lock(mutex_);
    processes_.push_back(pid);
    if (killOnClose_)
        tellWatchdog(pid);
    return true;
}

void JobObject::exited(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase(processes_, pid);
    if (killOnClose_)
        tellWatchdog(-pid);
}

void JobObject::onLastHandleClosed() {
    std::lock_guard lock(mutex_);
    if (!killOnClose_)
        return;
    for (pid_t pid : processes_)
        kill(pid, SIGKILL);
    // Must come before waitpid: the watchdog leaves its loop only when the pipe breaks, so waiting
    // first would hang.
    close(watchdogPipe_); // the watchdog kills what is left and ends
    watchdogPipe_ = -1;
    if (watchdog_ > 0)
        waitpid(watchdog_, nullptr, 0);
}

bool JobObject::startWatchdog() {
    int fds[2];
    // O_CLOEXEC keeps programs started later from holding the write end open, which would stop the
    // pipe from breaking when this process dies.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return failFromErrno(false);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return failFromErrno(false);
    }
    if (pid == 0)
        watchdogMain(fds[0]);
    close(fds[0]);
    watchdog_ = pid;
    watchdogPipe_ = fds[1];
    return true;
}

void JobObject::tellWatchdog(int32_t message) {
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the process.
    SigpipeBlocked blocked;
    if (watchdogPipe_ >= 0)
        (void)!write(watchdogPipe_, &message, sizeof message);
}

} // namespace k317w32
