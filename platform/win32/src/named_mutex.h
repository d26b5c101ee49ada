// Named mutexes, shared with other processes: a robust process-shared pthread mutex in a
// shared-memory segment named after the mutex. A holder that dies (thread or process)
// leaves it abandoned, and the next owner is told so. Recursion is kept per process.
#pragma once

#include "mutex_object.h"

#include <mutex>
#include <string>

namespace k317w32 {

struct SharedMutexBlock;

class NamedMutexObject : public MutexBase {
public:
    // The mutex of that name, system-wide; null with the last error set on failure.
    static std::shared_ptr<NamedMutexObject> open(const std::string& name);
    explicit NamedMutexObject(SharedMutexBlock* block) : block_(block) {}
    ~NamedMutexObject() override;

    bool isSignalledFor(const ThreadObject&) const override { return false; }
    bool satisfy(ThreadObject&) override { return false; }
    bool waitsOnItsOwn() const override { return true; }
    DWORD waitOnItsOwn(ThreadObject& self, DWORD milliseconds) override;
    bool release(ThreadObject& self) override;

private:
    SharedMutexBlock* const block_;
    std::mutex local_;
    DWORD owner_ = 0; // thread id of the owner in this process, 0 when none here
    DWORD recursion_ = 0;
};

} // namespace k317w32
