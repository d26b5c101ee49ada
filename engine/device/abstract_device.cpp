/*
 * Keeps the ADC control word and sends it through the transport. WriteZone and DisableControl only
 * translate a request into bits to set and clear; WriteControlWord then waits for the ADC, updates
 * the stored word and writes it. Its wait can block the caller for several milliseconds.
 */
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
        // Tested before the sleep, so ten polls cost nine sleeps and the last failure returns at
        // once.
        if (poll == kPolls) {
            return FALSE;
        }
        Sleep(1);
    }
}

BOOL AbstractDevice::WriteZone(CDriver* transport, DWORD zone) {
    // A missing transport (6) is reported before a bad zone (87).
    if (transport != nullptr && zone != FirstZone && zone != SecondZone) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return zone == FirstZone ? WriteControlWord(transport, kFirstNyquistZone, 0)
                             : WriteControlWord(transport, 0, kFirstNyquistZone);
}

BOOL AbstractDevice::DisableControl(CDriver* transport, WORD bit) {
    return WriteControlWord(transport, bit, 0);
}

BOOL AbstractDevice::WriteControlWord(CDriver* transport, WORD set, WORD clear) {
    if (transport == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!WaitADCReady(transport)) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    // Changed only after the wait, so a busy ADC leaves it as it was. Setting 0x80 in 0x40 gives
    // 0xC0.
    m_controlWord = static_cast<WORD>((m_controlWord | set) & ~clear);
    transport->WriteADCControl(m_controlWord);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
