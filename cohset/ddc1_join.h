#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The join of a coherent set's DDC1 stream: each member's stream thread brings its block and is
// held until every member has brought one; the last to arrive hands all blocks to the set's
// callback, and only when that has returned do the threads leave and the next cycle begin. So
// the members run in lock step and no block is overwritten while the callback reads it.
//
// Only three events and atomic operations on the arrival count and the block table are used;
// Stop releases every thread that waits, at any point of a cycle.
class DDC1Join {
public:
    enum class Arrival {
        Last,    // every member's block is in: run the callback, then FinishCycle
        Done,    // the cycle's callback has run
        Stopped, // the stream stops: return at once
    };

    DDC1Join() = default;
    ~DDC1Join();
    DDC1Join(const DDC1Join&) = delete;
    DDC1Join& operator=(const DDC1Join&) = delete;

    // Creates the block table and the events for `members` threads; false with the last error
    // set (14 without memory) when it cannot, and then nothing is left.
    bool Begin(uint32_t members);
    // Releases every thread in the join and lets none wait again; they leave on their own.
    void Stop();
    // Frees what Begin made. Only once no member thread can enter the join any more.
    void End();

    // Brings member `index`'s block into the current cycle and waits as the cycle requires.
    Arrival Enter(uint32_t index, void* block);
    // After Arrival::Last: the callback has returned; ends the cycle and leaves it.
    void FinishCycle();

    uint32_t Members() const { return m_members; }
    void** Blocks() const { return m_blocks.get(); }

private:
    // Leaves the cycle; the last to leave opens the gate for the next one.
    void Leave();
    // Leaves a cycle that the stop interrupted before it was complete.
    void Withdraw();

    uint32_t m_members = 0;
    std::unique_ptr<void*[]> m_blocks;
    std::atomic<LONG> m_arrivals{0};
    HANDLE m_gate = nullptr;    // manual reset, set: threads may enter a cycle
    HANDLE m_done = nullptr;    // manual reset, set: the cycle's callback has returned
    HANDLE m_stopped = nullptr; // manual reset, set: the stream stops
    // The stop event first, so that a stop wins when both are set.
    HANDLE m_gateWaits[2] = {};
    HANDLE m_doneWaits[2] = {};
};
