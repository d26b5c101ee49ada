#include "engine/enum/enumeration_mutex.h"

EnumerationMutexHold::EnumerationMutexHold()
    : m_mutex(CreateMutexA(nullptr, FALSE, "__K317API_MUTEX__")) {
    if (m_mutex == nullptr) {
        return;
    }
    // An abandoned mutex (its holder died) is owned all the same.
    const DWORD wait = WaitForSingleObject(m_mutex, INFINITE);
    m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

EnumerationMutexHold::~EnumerationMutexHold() {
    if (m_held) {
        ReleaseMutex(m_mutex);
    }
    if (m_mutex != nullptr) {
        CloseHandle(m_mutex);
    }
}
