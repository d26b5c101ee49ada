// Owner-recursive mutex objects. A mutex whose owner thread ends is abandoned: the next
// waiter takes it and is told so by WAIT_ABANDONED.
#pragma once

#include "waitable.h"

namespace k317w32 {

// What ReleaseMutex works on: the process-local and the named (system-wide) kinds.
class MutexBase : public Waitable {
public:
    // ReleaseMutex: false with ERROR_NOT_OWNER unless `self` owns it.
    virtual bool release(ThreadObject& self) = 0;
};

class MutexObject : public MutexBase {
public:
    bool isSignalledFor(const ThreadObject& self) const override;
    bool satisfy(ThreadObject& self) override;
    bool release(ThreadObject& self) override;
    // Called under the dispatcher lock by the owner's thread as it ends.
    void abandon();

private:
    const ThreadObject* owner_ = nullptr;
    DWORD recursion_ = 0;
    bool abandoned_ = false;
};

} // namespace k317w32
