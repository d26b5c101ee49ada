#include "cohset/ddc1_join.h"

#include <new>

namespace {

void CloseAndClear(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

} // namespace

DDC1Join::~DDC1Join() {
    End();
}

bool DDC1Join::Begin(uint32_t members) {
    End();
    m_blocks.reset(new (std::nothrow) void*[members]());
    if (!m_blocks) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    m_members = members;
    m_arrivals.store(0);
    m_stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    m_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_stopped == nullptr || m_gate == nullptr || m_done == nullptr) {
        const DWORD error = GetLastError();
        End();
        SetLastError(error);
        return false;
    }
    m_gateWaits[0] = m_doneWaits[0] = m_stopped;
    m_gateWaits[1] = m_gate;
    m_doneWaits[1] = m_done;
    return true;
}

void DDC1Join::Stop() {
    if (m_stopped != nullptr) {
        SetEvent(m_stopped);
    }
}

void DDC1Join::End() {
    CloseAndClear(m_stopped);
    CloseAndClear(m_gate);
    CloseAndClear(m_done);
    m_blocks.reset();
    m_members = 0;
}

DDC1Join::Arrival DDC1Join::Enter(uint32_t index, void* block) {
    std::atomic_ref<void*>(m_blocks[index]).exchange(block);
    if (WaitForMultipleObjects(2, m_gateWaits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        return Arrival::Stopped;
    }
    // The increments form one release sequence, so the last thread sees every block stored.
    if (static_cast<uint32_t>(m_arrivals.fetch_add(1) + 1) == m_members) {
        ResetEvent(m_gate); // nobody enters the next cycle before this one is over
        return Arrival::Last;
    }
    if (WaitForMultipleObjects(2, m_doneWaits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        Withdraw();
        return Arrival::Stopped;
    }
    Leave();
    return Arrival::Done;
}

void DDC1Join::FinishCycle() {
    SetEvent(m_done);
    Leave();
}

void DDC1Join::Leave() {
    if (m_arrivals.fetch_sub(1) - 1 == 0) {
        ResetEvent(m_done);
        SetEvent(m_gate);
    }
}

void DDC1Join::Withdraw() {
    LONG arrivals = m_arrivals.load();
    while (static_cast<uint32_t>(arrivals) < m_members) {
        if (m_arrivals.compare_exchange_weak(arrivals, arrivals - 1)) {
            return;
        }
    }
    // Everybody has arrived and the last one is in the callback: its blocks, this thread's
    // among them, stay valid until it returns.
    WaitForSingleObject(m_done, INFINITE);
}
