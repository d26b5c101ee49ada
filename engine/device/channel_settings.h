#pragma once

#include <windows.h>

#include <cmath>

#include "engine/device/channel.h"

// Helpers of the receiver operations that change or read channel settings under the channel
// lock (re-entrant), against the processing thread.

// A BOOL argument as the channel stores it: any non-zero value is TRUE.
inline uint32_t AsBool(BOOL value) {
    return value != FALSE ? TRUE : FALSE;
}

// Holds a channel's lock for the life of the scope.
class ChannelLock {
public:
    explicit ChannelLock(CChannel& channel) : m_lock(&channel.Lock) {
        EnterCriticalSection(m_lock);
    }
    ~ChannelLock() { LeaveCriticalSection(m_lock); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    CRITICAL_SECTION* m_lock;
};

// A getter's end for a channel value read under the channel lock: 87 for a NULL destination,
// else the value read and success.
template <typename T, typename Read>
BOOL ReportLocked(CChannel& channel, T* destination, Read read) {
    if (destination == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        ChannelLock hold(channel);
        *destination = read();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// A setter's core under the channel lock: stores value when it differs and runs change();
// true when it did.
template <typename T, typename Change>
bool StoreLocked(CChannel& channel, T& field, T value, Change change) {
    ChannelLock hold(channel);
    if (value == field) {
        return false;
    }
    field = value;
    change();
    return true;
}

// As StoreLocked for a gain or time, refused with 87 when it is not a finite number.
template <typename Change>
BOOL StoreFiniteLocked(CChannel& channel, double& field, double value, Change change) {
    if (!std::isfinite(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StoreLocked(channel, field, value, change);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
