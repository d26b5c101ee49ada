#include "engine/device/reader_writer_lock.h"

#include <cstdarg>
#include <cstdio>

namespace {

using Field = ReaderWriterLock::StateField;
constexpr Field kWaitingReaders = ReaderWriterLock::WaitingReaders;
constexpr Field kActiveReaders = ReaderWriterLock::ActiveReaders;
constexpr Field kWaitingWriters = ReaderWriterLock::WaitingWriters;
constexpr uint32_t kWriterBit = ReaderWriterLock::Writer.Mask << ReaderWriterLock::Writer.Shift;

// The field plus delta, masked to its width; the other fields stay as read.
uint32_t Step(uint32_t state, Field field, int delta) {
    uint32_t value = (field.Of(state) + static_cast<uint32_t>(delta)) & field.Mask;
    return (state & ~(field.Mask << field.Shift)) | (value << field.Shift);
}

} // namespace

// Should a semaphore not be created, waits on it fail at once and the waiters retry: the lock
// then spins instead of sleeping, but stays correct.
ReaderWriterLock::ReaderWriterLock()
    : ReaderSemaphore(CreateSemaphoreA(nullptr, 0, WaitingReaders.Mask, nullptr)),
      WriterSemaphore(CreateSemaphoreA(nullptr, 0, WaitingWriters.Mask, nullptr)), State(0) {}

ReaderWriterLock::~ReaderWriterLock() {
    if (ReaderSemaphore)
        CloseHandle(ReaderSemaphore);
    if (WriterSemaphore)
        CloseHandle(WriterSemaphore);
}

uint32_t ReaderWriterLock::GetState() const {
    return static_cast<uint32_t>(__atomic_load_n(&State, __ATOMIC_RELAXED));
}

bool ReaderWriterLock::Exchange(uint32_t expected, uint32_t desired) {
    return InterlockedCompareExchange(&State, static_cast<LONG>(desired),
                                      static_cast<LONG>(expected)) == static_cast<LONG>(expected);
}

// A wake-up leaves the caller's last error as it was: the lock reports nothing, and a surplus
// wake-up that would take a semaphore past its maximum fails harmlessly, so that the error of
// the operation the lock guarded is still there when the lock has been released.
void ReaderWriterLock::Wake(HANDLE semaphore, LONG count) {
    const DWORD error = GetLastError();
    ReleaseSemaphore(semaphore, count, nullptr);
    SetLastError(error);
}

void ReaderWriterLock::WakeOneWriter() {
    Wake(WriterSemaphore, 1);
}

void ReaderWriterLock::WakeReaders(uint32_t state) {
    Wake(ReaderSemaphore, static_cast<LONG>(kWaitingReaders.Of(state)));
}

// One turn of a thread that cannot take the lock: announce itself in `waiting`, sleep on
// `semaphore` until a release wakes it and take the announcement back. With the waiting count
// at its maximum it only yields; when the announcement loses a race it returns at once. Either
// way the caller then competes for the lock anew.
void ReaderWriterLock::WaitTurn(uint32_t state, Field waiting, HANDLE semaphore) {
    if (waiting.Of(state) == waiting.Mask) {
        Sleep(0);
        return;
    }
    if (!Exchange(state, Step(state, waiting, +1)))
        return;
    WaitForSingleObject(semaphore, INFINITE);
    do
        state = GetState();
    while (!Exchange(state, Step(state, waiting, -1)));
}

void ReaderWriterLock::AcquireShared() {
    TakeShared(true);
}

void ReaderWriterLock::AcquireSharedAheadOfWriters() {
    TakeShared(false);
}

void ReaderWriterLock::TakeShared(bool behindWaitingWriters) {
    for (;;) {
        uint32_t state = GetState();
        const bool writerInTheWay =
            (state & kWriterBit) || (behindWaitingWriters && kWaitingWriters.Of(state) != 0);
        if (!writerInTheWay && kActiveReaders.Of(state) < kActiveReaders.Mask) {
            if (Exchange(state, Step(state, kActiveReaders, +1)))
                return;
        } else {
            WaitTurn(state, kWaitingReaders, ReaderSemaphore);
        }
    }
}

void ReaderWriterLock::ReleaseShared() {
    uint32_t state = GetState();
    while (kActiveReaders.Of(state) != 0) {
        uint32_t next = Step(state, kActiveReaders, -1);
        if (Exchange(state, next)) {
            state = next;
            break;
        }
        state = GetState();
    }
    if (kActiveReaders.Of(state) == 0 && kWaitingWriters.Of(state) != 0)
        WakeOneWriter();
    else if (kWaitingReaders.Of(state) != 0)
        WakeReaders(state);
}

void ReaderWriterLock::AcquireExclusive() {
    for (;;) {
        uint32_t state = GetState();
        // Waiting readers and writers do not hold back a writer that finds the lock free.
        if (!(state & kWriterBit) && kActiveReaders.Of(state) == 0) {
            if (Exchange(state, state | kWriterBit))
                return;
        } else {
            WaitTurn(state, kWaitingWriters, WriterSemaphore);
        }
    }
}

void ReaderWriterLock::ReleaseExclusive() {
    uint32_t state = GetState();
    while (state & kWriterBit) {
        uint32_t next = state & ~kWriterBit;
        if (Exchange(state, next)) {
            state = next;
            break;
        }
        state = GetState();
    }
    // The waiting readers stay asleep while a writer waits.
    if (kWaitingWriters.Of(state) != 0)
        WakeOneWriter();
    else if (kWaitingReaders.Of(state) != 0)
        WakeReaders(state);
}

void DebugTrace(const char* format, ...) {
    char Buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(Buffer, sizeof Buffer, format, arguments);
    va_end(arguments);
    OutputDebugStringA(Buffer);
}
