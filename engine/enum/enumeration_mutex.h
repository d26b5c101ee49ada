#pragma once

#include <windows.h>

// Holds the system-wide mutex "__K317API_MUTEX__" for the scope's lifetime. Receiver
// enumeration and coherent-set discovery open receivers only under it, so that two of them,
// in any process, never open the same receivers at once.
class EnumerationMutexHold {
public:
    EnumerationMutexHold(); // waits without a time limit
    ~EnumerationMutexHold();
    EnumerationMutexHold(const EnumerationMutexHold&) = delete;
    EnumerationMutexHold& operator=(const EnumerationMutexHold&) = delete;

    // False when the mutex could not be created or waited for (the last error says why).
    bool IsHeld() const { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held = false;
};
