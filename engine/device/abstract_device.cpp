#include "engine/device/abstract_device.h"

#include "engine/transport/driver.h"

BOOL AbstractDevice::WaitADCReady(CDriver* transport) {
    if (transport == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    constexpr int kPolls = 10;
    for (int poll = 1;; ++poll) {
        if (transport->IsADCBusy() == 0) {
            return TRUE;
        }
        if (poll == kPolls) {
            return FALSE;
        }
        Sleep(1);
    }
}

BOOL AbstractDevice::WriteZone(CDriver* transport, DWORD zone) {
    if (transport == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (zone != FirstZone && zone != SecondZone) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!WaitADCReady(transport)) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    if (zone == FirstZone) {
        m_controlWord |= kFirstNyquistZone;
    } else {
        m_controlWord &= static_cast<WORD>(~kFirstNyquistZone);
    }
    transport->WriteADCControl(m_controlWord);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
