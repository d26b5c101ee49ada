// The object behind a thread handle. Threads the stand-in starts run their routine through
// it; every other thread gets one on first need, so that its id, priority, mutex ownership and
// wait state are kept the same way.
#pragma once

#include "waitable.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <vector>

namespace k317w32 {

class MutexObject;

class ThreadObject : public Waitable {
public:
    using StartRoutine = DWORD (*)(void*);

    // A thread the stand-in starts itself (on resume when created suspended).
    ThreadObject(StartRoutine routine, void* argument, size_t stackSize, bool suspended);
    // A thread that exists already: the calling one.
    ThreadObject();
    ~ThreadObject() override;

    DWORD id() const { return id_; }
    bool isSignalledFor(const ThreadObject&) const override { return finished_; }
    bool satisfy(ThreadObject&) override { return false; }

    // Starts the thread unless created suspended; false with the last error set.
    bool start();
    // ResumeThread: previous suspend count, or (DWORD)-1 with the last error set.
    DWORD resume();
    bool setPriority(int priority);
    int priority() const;
    DWORD exitCode() const;

    // Under the dispatcher lock; only the thread itself changes its list.
    std::vector<std::shared_ptr<MutexObject>>& ownedMutexes() { return owned_; }
    std::condition_variable& waitSignal() { return waitSignal_; }

    // The end of a thread: its mutexes are abandoned, then its handle signals.
    void finish(DWORD exitCode);

private:
    static void* trampoline(void* self);
    bool launch();
    void applyPriority();

    const DWORD id_;
    StartRoutine routine_ = nullptr;
    void* argument_ = nullptr;
    size_t stackSize_ = 0;
    // Guarded by the dispatcher lock.
    DWORD suspendCount_ = 0;
    bool finished_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    int priority_ = THREAD_PRIORITY_NORMAL;
    pid_t tid_ = 0; // kernel id once running, for applying priority
    bool launched_ = false;
    pthread_t pthread_{};
    std::shared_ptr<ThreadObject> self_; // held while the thread runs
    std::vector<std::shared_ptr<MutexObject>> owned_;
    std::condition_variable waitSignal_;
};

// The calling thread's object (created on first need for threads the stand-in did not start).
std::shared_ptr<ThreadObject> currentThreadObject();
ThreadObject& currentThread();

} // namespace k317w32
