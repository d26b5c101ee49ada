/*
 * Runs Win32-style threads on pthreads. start, or the resume that ends a suspension, calls launch;
 * the new thread enters trampoline, records its kernel id, applies its priority, runs the routine
 * and calls finish. A thread begun elsewhere gets its object in currentThreadObject, and a pthread
 * key destructor finishes it on exit. Suspension, priority and exit state are guarded by the
 * dispatcher lock, which is released before applyPriority or finish is called, because both take
 * it themselves.
 */
#include "thread_object.h"
#include "error_map.h"
#include "mutex_object.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace k317w32 {
namespace {

// Thread ids are multiples of 4 and never 0, like the real platform's.
DWORD nextThreadId() {
    static std::atomic<DWORD> next{0x1000};
    // Relaxed order is enough: the ids need only differ, and they order no other data.
    return next.fetch_add(4, std::memory_order_relaxed);
}

thread_local ThreadObject* t_current = nullptr;

// Ends the object of a thread the stand-in did not start, when that thread exits.
void foreignThreadExit(void* holder) {
    auto* object = static_cast<std::shared_ptr<ThreadObject>*>(holder);
    // Cleared before the object may be freed, so nothing later in this thread's exit reaches it
    // through a stale pointer.
    t_current = nullptr;
    (*object)->finish(0);
    delete object;
}

pthread_key_t foreignThreadKey() {
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, foreignThreadExit);
        return k;
    }();
    return key;
}

bool validPriority(int priority) {
    // Accepts -2 to 2 plus the two extremes, -15 and 15.
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

// Nice value for a priority. Only lowering is applied, which needs no privileges; the
// priorities above normal are kept recorded and run at normal.
int niceFor(int priority) {
    if (priority == THREAD_PRIORITY_IDLE)
        return 19;
    // Priority -2 gives nice 2 and -1 gives nice 1; normal and above give 0.
    return priority < 0 ? -priority : 0;
}

} // namespace

ThreadObject::ThreadObject(StartRoutine routine, void* argument, size_t stackSize, bool suspended)
    : id_(nextThreadId()), routine_(routine), argument_(argument), stackSize_(stackSize),
      suspendCount_(suspended ? 1 : 0) {}

// The routine stays null and `launched_` false, so resume never starts this object and the
// destructor never joins a thread it did not create.
ThreadObject::ThreadObject() : id_(nextThreadId()), tid_(gettid()) {}

ThreadObject::~ThreadObject() {
    if (!launched_)
        return;
    // A thread cannot join itself, so it detaches when it drops the last reference. Any other
    // thread joins, which is short, since `self_` keeps the object alive until the end of
    // trampoline.
    if (pthread_equal(pthread_, pthread_self()))
        pthread_detach(pthread_);
    else
        pthread_join(pthread_, nullptr);
}

bool ThreadObject::start() {
    {
        std::lock_guard lock(dispatcherLock());
        // Still a success: no pthread exists yet, and resume creates it.
        if (suspendCount_ > 0)
            return true;
    }
    return launch();
}

bool ThreadObject::launch() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t defaultStack = 0;
    pthread_attr_getstacksize(&attr, &defaultStack);
    // Only requests above the default count, rounded up to 64 KiB: 0x900001 becomes 0x910000.
    if (stackSize_ > defaultStack)
        pthread_attr_setstacksize(&attr, (stackSize_ + 0xFFFF) & ~size_t{0xFFFF});
    // Set before the pthread exists, as the new thread may finish and give this reference up at
    // once. It keeps the object alive when the handle is closed early, and needs the object to be
    // owned by a shared_ptr.
    self_ = std::static_pointer_cast<ThreadObject>(shared_from_this());
    int rc = pthread_create(&pthread_, &attr, &ThreadObject::trampoline, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Without this the object would hold itself and never be freed.
        self_.reset();
        SetLastError(win32ErrorFromErrno(rc));
        return false;
    }
    launched_ = true;
    return true;
}

void* ThreadObject::trampoline(void* raw) {
    auto* self = static_cast<ThreadObject*>(raw);
    t_current = self;
    {
        std::lock_guard lock(dispatcherLock());
        self->tid_ = gettid();
    }
    // Brings in a priority set while the thread was suspended, when there was no kernel id to
    // apply it to.
    self->applyPriority();
    DWORD code = self->routine_(self->argument_);
    self->finish(code);
    t_current = nullptr;
    // Moved to a local so that the member is empty before the object may be destroyed.
    std::shared_ptr<ThreadObject> keep = std::move(self->self_);
    keep.reset(); // may be the last reference: the object then detaches this thread
    return nullptr;
}

DWORD ThreadObject::resume() {
    bool startNow = false;
    DWORD previous;
    {
        std::lock_guard lock(dispatcherLock());
        previous = suspendCount_;
        // True only for the step from 1 to 0 on a thread that has a routine and has not run.
        if (suspendCount_ > 0 && --suspendCount_ == 0)
            startNow = routine_ && !launched_ && !finished_;
    }
    if (startNow && !launch()) {
        // The thread will never run, so it is marked ended to release anyone waiting on it.
        finish(GetLastError());
        return (DWORD)-1;
    }
    return previous;
}

bool ThreadObject::setPriority(int priority) {
    if (!validPriority(priority))
        return fail(ERROR_INVALID_PARAMETER, false);
    {
        std::lock_guard lock(dispatcherLock());
        priority_ = priority;
    }
    applyPriority();
    return true;
}

void ThreadObject::applyPriority() {
    pid_t tid;
    int priority;
    {
        std::lock_guard lock(dispatcherLock());
        // After the end the kernel may reuse the id, so it is no longer used. 0 must be skipped
        // below, because setpriority takes it as the caller.
        tid = finished_ ? 0 : tid_;
        priority = priority_;
    }
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid),
                    niceFor(priority)); // may be refused: stays recorded
}

int ThreadObject::priority() const {
    std::lock_guard lock(dispatcherLock());
    return priority_;
}

DWORD ThreadObject::exitCode() const {
    std::lock_guard lock(dispatcherLock());
    return exitCode_;
}

void ThreadObject::finish(DWORD exitCode) {
    std::vector<std::shared_ptr<MutexObject>> owned;
    {
        std::lock_guard lock(dispatcherLock());
        // The first exit code stands; later calls change nothing.
        if (finished_)
            return;
        // The list moves to a local declared outside the lock's scope, so the mutex references are
        // dropped only after the lock is released.
        owned.swap(owned_);
        for (auto& mutex : owned)
            mutex->abandon();
        exitCode_ = exitCode;
        finished_ = true;
        wakeWaiters();
    }
}

std::shared_ptr<ThreadObject> currentThreadObject() {
    if (t_current)
        return std::static_pointer_cast<ThreadObject>(t_current->shared_from_this());
    // The key can hold just one pointer, so the reference lives on the heap; foreignThreadExit
    // deletes it.
    auto* holder = new std::shared_ptr<ThreadObject>(std::make_shared<ThreadObject>());
    pthread_setspecific(foreignThreadKey(), holder);
    t_current = holder->get();
    return *holder;
}

// The reference stays good while the calling thread runs, since `self_` or the key's holder keeps
// the object alive.
ThreadObject& currentThread() {
    if (!t_current)
        currentThreadObject();
    return *t_current;
}

} // namespace k317w32
