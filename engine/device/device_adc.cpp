// Direct control of the receiver's ADC clock interface: initialisation, the two disabling bits
// of the control word, and the clock status queries.
#include "engine/device/device.h"
#include "engine/device/operation_result.h"
#include "engine/transport/driver.h"

namespace {

constexpr uint16_t kClockPresent = 0x800;
constexpr uint16_t kSamplingClockLocked = 0x400;

} // namespace

// Both ready-waits run, so that the control word is back at its default whatever the ADC said.
BOOL WINAPI CDevice::InitADC() {
    if (!RequireOpen()) {
        return FALSE;
    }
    const BOOL readyBefore = WaitADCReady(m_driver);
    m_driver->InitADC();
    ResetControlWord();
    const BOOL readyAfter = WaitADCReady(m_driver);
    return readyBefore && readyAfter ? Succeed() : Fail(ERROR_BUSY);
}

BOOL WINAPI CDevice::DisableADCOscillator() {
    return RequireOpen() && DisableControl(m_driver, kADCOscillatorDisabled);
}

BOOL WINAPI CDevice::DisableADCFrequencyReference() {
    return RequireOpen() && DisableControl(m_driver, kADCFrequencyReferenceDisabled);
}

BOOL WINAPI CDevice::IsADCClockPresent() {
    return RequireOpen() ? ADCStatusBit(kClockPresent) : FALSE;
}

BOOL WINAPI CDevice::IsADCSamplingClockLocked() {
    return RequireOpen() ? ADCStatusBit(kSamplingClockLocked) : FALSE;
}

// The bit of the transport's status word; the last error stays as it was.
BOOL CDevice::ADCStatusBit(uint16_t bit) const {
    return m_driver->GetADCStatus() & bit;
}
