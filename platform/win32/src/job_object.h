// Job objects: processes assigned to a job with the kill-on-close limit are killed when the
// job's last handle closes, and also when this process dies, by a watchdog process that
// holds the other end of a pipe and kills the job's processes when the pipe breaks.
#pragma once

#include "kernel_object.h"

#include <sys/types.h>

#include <mutex>
#include <vector>

namespace k317w32 {

class JobObject : public KernelObject {
public:
    ~JobObject() override;

    bool setKillOnClose(bool kill);
    bool add(pid_t pid);
    // Called before the child is reaped, so that its pid is never killed once reused.
    void exited(pid_t pid);

private:
    void onLastHandleClosed() override;
    bool startWatchdog();
    void tellWatchdog(int32_t message);

    std::mutex mutex_;
    bool killOnClose_ = false;
    bool closed_ = false;
    std::vector<pid_t> processes_;
    pid_t watchdog_ = 0;
    int watchdogPipe_ = -1;
};

} // namespace k317w32
