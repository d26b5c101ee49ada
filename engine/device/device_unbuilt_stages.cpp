// Operations of the stages that are not built yet (playback, ADC and serial port). Each keeps its
// slot and fails honestly: 6 while the receiver is closed, ERROR_NOT_SUPPORTED once it is open.
#include "engine/device/device.h"
#include "engine/device/operation_result.h"

BOOL CDevice::NotSupportedYet() const {
    return RequireOpen() && Fail(ERROR_NOT_SUPPORTED);
}

// ---- DDC1 playback ----

BOOL WINAPI CDevice::StartDDC1Playback(uint32_t, uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::PauseDDC1Playback() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::ResumeDDC1Playback() {
    return NotSupportedYet();
}

// ---- ADC controls ----

BOOL WINAPI CDevice::InitADC() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::DisableADCOscillator() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::DisableADCFrequencyReference() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::IsADCClockPresent() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::IsADCSamplingClockLocked() {
    return NotSupportedYet();
}

// ---- Serial port ----

BOOL WINAPI CDevice::OpenCOMPort(uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::CloseCOMPort() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::IsCOMPortOpened() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::ReadFromCOMPort(void*, uint32_t, uint32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::WriteToCOMPort(void*, uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetCOMPortTimeout(uint32_t) {
    return NotSupportedYet();
}
