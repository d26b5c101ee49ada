/*
 * Backs a mutex name with a pthread mutex in a POSIX shared-memory segment. Opening creates or
 * maps the segment and sets the mutex up once. A wait first checks whether the calling thread
 * already owns it through this object and then only counts up; otherwise it waits on the shared
 * mutex and records the new owner afterwards. Release counts down and unlocks the shared mutex at
 * zero. Owner and count live in the object under local_, while other processes see only the
 * pthread mutex.
 */
#include "named_mutex.h"
#include "error_map.h"
#include "thread_object.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace k317w32 {

// Marks a segment whose mutex is ready. New shared memory reads as zeros, so it cannot match by
// chance.
constexpr uint32_t kInitialised = 0x4B33174Du;

// This layout is shared memory, so every process that opens the same name must agree on it.
struct SharedMutexBlock {
    pthread_mutex_t mutex;
    uint32_t initialised;
};

namespace {

// The segment name may hold no slash after the first, so a\b becomes /k317w32-mutex-a_b.
std::string segmentName(const std::string& name) {
    std::string segment = "/k317w32-mutex-";
    for (char c : name)
        segment += (c == '/' || c == '\\') ? '_' : c;
    return segment;
}

void initialise(SharedMutexBlock* block) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // Written last: if a process dies before this point, the next one to open the segment finds no
    // mark and sets the mutex up again.
    block->initialised = kInitialised;
}

// At 10.7 s, a wait of 1500 ms first gives 11 s and 1,200,000,000 ns, which carries to 12 s and
// 200,000,000 ns. One carry is enough, as both nanosecond parts are below a second.
timespec deadlineAfter(DWORD milliseconds) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
    if (ts.tv_nsec >= 1'000'000'000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1'000'000'000;
    }
    return ts;
}

} // namespace

// The segment is set up under an flock, which a process that dies half-way lets go of.
std::shared_ptr<NamedMutexObject> NamedMutexObject::open(const std::string& name) {
    int fd = shm_open(segmentName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return failFromErrno<std::shared_ptr<NamedMutexObject>>(nullptr);
    flock(fd, LOCK_EX);
    struct stat st;
    // Only a segment that is too short is resized; the added bytes are zero, which leaves the mark
    // unset.
    bool sized = fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(SharedMutexBlock)) ||
                                         ftruncate(fd, sizeof(SharedMutexBlock)) == 0);
    void* memory =
        sized ? mmap(nullptr, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
              : MAP_FAILED;
    // Saved now because flock and close may overwrite errno.
    int error = errno;
    if (memory != MAP_FAILED) {
        auto* block = static_cast<SharedMutexBlock*>(memory);
        if (block->initialised != kInitialised)
            initialise(block);
    }
    flock(fd, LOCK_UN);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (memory == MAP_FAILED)
        return fail(win32ErrorFromErrno(error), std::shared_ptr<NamedMutexObject>());
    return std::make_shared<NamedMutexObject>(static_cast<SharedMutexBlock*>(memory));
}

NamedMutexObject::~NamedMutexObject() {
    munmap(block_, sizeof(SharedMutexBlock)); // the name lives on for other processes
}

DWORD NamedMutexObject::waitOnItsOwn(ThreadObject& self, DWORD milliseconds) {
    {
        // Held only for the check. Keeping local_ while blocked below would stop the owner in this
        // process from getting into release().
        std::lock_guard lock(local_);
        if (owner_ == self.id()) {
            ++recursion_;
            return WAIT_OBJECT_0;
        }
    }
    int rc;
    if (milliseconds == 0) {
        rc = pthread_mutex_trylock(&block_->mutex);
    } else if (milliseconds == INFINITE) {
        rc = pthread_mutex_lock(&block_->mutex);
    } else {
        timespec deadline = deadlineAfter(milliseconds);
        rc = pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &deadline);
    }
    if (rc == EBUSY || rc == ETIMEDOUT)
        return WAIT_TIMEOUT;
    // EOWNERDEAD still means the lock was taken. The mutex must be marked consistent before it is
    // unlocked, or it becomes permanently unusable.
    bool abandoned = rc == EOWNERDEAD;
    if (abandoned)
        pthread_mutex_consistent(&block_->mutex);
    else if (rc != 0)
        return fail(win32ErrorFromErrno(rc), WAIT_FAILED);
    std::lock_guard lock(local_);
    owner_ = self.id();
    recursion_ = 1;
    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

bool NamedMutexObject::release(ThreadObject& self) {
    std::lock_guard lock(local_);
    if (owner_ != self.id())
        return fail(ERROR_NOT_OWNER, false);
    if (--recursion_ == 0) {
        // Cleared before the unlock and under local_, so it cannot wipe out the id that the next
        // owner in this process records.
        owner_ = 0;
        pthread_mutex_unlock(&block_->mutex);
    }
    return true;
}

} // namespace k317w32
