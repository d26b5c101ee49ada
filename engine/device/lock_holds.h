#pragma once

#include "engine/device/callback_scope.h"
#include "engine/device/reader_writer_lock.h"

// Holds a ReaderWriterLock shared for the life of the scope. On a thread that runs a callback
// it does not queue behind a waiting writer: a thread that holds the lock shared may be joining
// this very thread while the writer waits for that holder, and queueing would deadlock all three.
class SharedHold {
public:
    explicit SharedHold(ReaderWriterLock& lock) : m_lock(lock) {
        if (CallbackScope::IsRunningAnyCallback()) {
            m_lock.AcquireSharedAheadOfWriters();
        } else {
            m_lock.AcquireShared();
        }
    }
    ~SharedHold() { m_lock.ReleaseShared(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

private:
    ReaderWriterLock& m_lock;
};

// Holds a ReaderWriterLock exclusive for the life of the scope.
class ExclusiveHold {
public:
    explicit ExclusiveHold(ReaderWriterLock& lock) : m_lock(lock) { m_lock.AcquireExclusive(); }
    ~ExclusiveHold() { m_lock.ReleaseExclusive(); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    ReaderWriterLock& m_lock;
};
