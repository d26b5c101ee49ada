#pragma once

#include <windows.h>

class CDriver;

// Base of the receiver object that holds the ADC control word. The word goes to the
// transport whole whenever one of its bits changes.
class AbstractDevice {
public:
    static constexpr WORD kControlWordDefault = 0x40;
    static constexpr WORD kFirstNyquistZone = 0x40; // tuned below 50 MHz
    static constexpr WORD kADCOscillatorDisabled = 0x80;
    static constexpr WORD kADCFrequencyReferenceDisabled = 0x02;

    enum Zone : DWORD { SecondZone = 0, FirstZone = 1 };

    WORD ControlWord() const { return m_controlWord; }
    bool InFirstZone() const { return (m_controlWord & kFirstNyquistZone) != 0; }
    void ResetControlWord() { m_controlWord = kControlWordDefault; }

    // Sets the Nyquist-zone bit and writes the word once the ADC is ready.
    // 6 without a transport, 87 for another zone, 170 when the ADC stays busy.
    BOOL WriteZone(CDriver* transport, DWORD zone);
    // Sets one of the disabling bits and writes the word once the ADC is ready; the bit stays
    // until the next power change or InitADC. 6 without a transport, 170 when the ADC stays
    // busy (the word is then unchanged).
    BOOL DisableControl(CDriver* transport, WORD bit);

    // Polls the ADC up to 10 times, 1 ms apart; FALSE (no error code) if it stays busy.
    static BOOL WaitADCReady(CDriver* transport);

private:
    // The word with `set` bits set and `clear` bits cleared, written whole once the ADC is
    // ready; the transport's result is not looked at.
    BOOL WriteControlWord(CDriver* transport, WORD set, WORD clear);

    WORD m_controlWord = kControlWordDefault;
};
