// A fixed-capacity FIFO ring of block pointers between the threads of one receiver. It never
// allocates and holds its lock for a few instructions only. The signalled variant carries a
// manual-reset event that is set exactly while the queue holds a block, for consumers to wait
// on together with their stop event.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

template <uint32_t N, bool Signalled, typename Block = void>
class TBlockQueue {
    static_assert(N > 0);

public:
    TBlockQueue() {
        InitializeCriticalSectionAndSpinCount(&Lock, 3000);
        if constexpr (Signalled)
            NotEmpty = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~TBlockQueue() {
        if constexpr (Signalled)
            CloseHandle(NotEmpty);
        DeleteCriticalSection(&Lock);
    }
    TBlockQueue(const TBlockQueue&) = delete;
    TBlockQueue& operator=(const TBlockQueue&) = delete;

    // Appends a block. A full queue refuses it (false) instead of overwriting the oldest one;
    // callers circulate at most N blocks, so this happens only on misuse.
    bool Push(Block* block) {
        Enter();
        bool stored = Count < N;
        if (stored) {
            Slots[WriteIndex] = block;
            WriteIndex = (WriteIndex + 1) % N;
            if (Count++ == 0)
                SignalNotEmpty(true);
        }
        Leave();
        return stored;
    }

    // The oldest block, or nullptr when the queue is empty.
    Block* Pop() {
        Enter();
        Block* block = nullptr;
        if (Count != 0) {
            block = Slots[ReadIndex];
            ReadIndex = (ReadIndex + 1) % N;
            if (--Count == 0)
                SignalNotEmpty(false);
        }
        Leave();
        return block;
    }

    // Empties the queue without the lock: only while no other thread uses it.
    void Reset() {
        Count = ReadIndex = WriteIndex = 0;
        SignalNotEmpty(false);
    }

    HANDLE GetEvent() const requires Signalled { return NotEmpty; }

private:
    struct NoEvent {};

    void Enter() { EnterCriticalSection(&Lock); }
    void Leave() { LeaveCriticalSection(&Lock); }
    void SignalNotEmpty(bool notEmpty) {
        if constexpr (Signalled)
            notEmpty ? SetEvent(NotEmpty) : ResetEvent(NotEmpty);
    }

    Block* Slots[N] = {};
    uint32_t Count = 0;
    uint32_t ReadIndex = 0;
    uint32_t WriteIndex = 0;
    CRITICAL_SECTION Lock;
    [[no_unique_address]] std::conditional_t<Signalled, HANDLE, NoEvent> NotEmpty{};
};
