// Child processes and the job objects that hold them.
#pragma once

#include "waitable.h"

#include <sys/types.h>

namespace k317w32 {

class JobObject;

class ProcessObject : public Waitable {
public:
    ProcessObject(pid_t pid, dev_t imageDevice, ino_t imageInode);

    pid_t pid() const { return pid_; }
    bool isSignalledFor(const ThreadObject&) const override { return finished_; }
    bool satisfy(ThreadObject&) override { return false; }

    // Starts the thread that reaps the child and signals this object.
    void watch();
    // TerminateProcess: false with ERROR_ACCESS_DENIED once it has ended.
    bool terminate(DWORD exitCode);
    DWORD exitCode() const;
    // Joins a job; false with ERROR_ACCESS_DENIED when it has ended or is in a job already.
    bool joinJob(const std::shared_ptr<JobObject>& job);

private:
    void reap();

    const pid_t pid_;
    const dev_t imageDevice_;
    const ino_t imageInode_;
    // Guarded by the dispatcher lock.
    bool finished_ = false;
    bool terminated_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    std::weak_ptr<JobObject> job_;
};

} // namespace k317w32
