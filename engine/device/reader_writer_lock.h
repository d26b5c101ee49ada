// A reader-writer lock that prefers writers: once a writer waits, arriving readers wait too.
// The whole state is one 32-bit word changed by compare-and-swap; two semaphores only put
// threads to sleep and wake them. No owner is recorded and nothing is recursive.
#pragma once

#include <windows.h>

#include <cstdint>

class ReaderWriterLock {
public:
    ReaderWriterLock();
    ~ReaderWriterLock(); // the lock must be free
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    void AcquireShared();
    // As AcquireShared, but waiting writers do not hold the caller back; only a writer that
    // holds the lock does. For threads that a holder of the lock may be waiting for.
    void AcquireSharedAheadOfWriters();
    void ReleaseShared();
    void AcquireExclusive();
    void ReleaseExclusive();

    // A bit field of the state word: its position and the mask of its width.
    struct StateField {
        unsigned Shift;
        uint32_t Mask;
        constexpr uint32_t Of(uint32_t state) const { return (state >> Shift) & Mask; }
    };
    static constexpr StateField WaitingReaders{0, 0xFFF};
    static constexpr StateField ActiveReaders{12, 0xFFF};
    static constexpr StateField WaitingWriters{24, 0x7F};
    static constexpr StateField Writer{31, 1};

    // A snapshot of the state word, for diagnosis.
    uint32_t GetState() const;

private:
    friend struct ReaderWriterLockProbe; // tests look at the semaphores

    void TakeShared(bool behindWaitingWriters);
    bool Exchange(uint32_t expected, uint32_t desired);
    void WaitTurn(uint32_t state, StateField waiting, HANDLE semaphore);
    void Wake(HANDLE semaphore, LONG count);
    void WakeOneWriter();
    void WakeReaders(uint32_t state);

    HANDLE ReaderSemaphore;
    HANDLE WriterSemaphore;
    volatile LONG State;
};

// Holds a ReaderWriterLock shared for the life of the scope.
class AutoLock {
public:
    explicit AutoLock(ReaderWriterLock* lock) : Lock(lock) { Lock->AcquireShared(); }
    ~AutoLock() { Lock->ReleaseShared(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    ReaderWriterLock* Lock;
};

// Formats a message as printf does, at most 1023 characters of it, and passes it to the
// debugger output.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
