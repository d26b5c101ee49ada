// Operations of the stages that are not built yet (playback, DDC2, IF chain, AGC, demodulator,
// audio, ADC and serial port). Each keeps its slot and fails honestly: 6 while the receiver is
// closed, ERROR_NOT_SUPPORTED once it is open.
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

// ---- DDC2 ----

BOOL WINAPI CDevice::GetDDC2(uint32_t*, DDCInfo*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::StartDDC2(uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::StopDDC2() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetDDC2Frequency(int32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDDC2Frequency(int32_t*) {
    return NotSupportedYet();
}

// ---- IF chain: noise blanker and signal level ----

BOOL WINAPI CDevice::SetDDC2NoiseBlanker(BOOL) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDDC2NoiseBlanker(BOOL*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetDDC2NoiseBlankerThreshold(double) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDDC2NoiseBlankerThreshold(double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDDC2NoiseBlankerExcessValue(double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetSignalLevel(float*, float*) {
    return NotSupportedYet();
}

// ---- AGC and gain ----

BOOL WINAPI CDevice::SetAGC(BOOL) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetAGC(BOOL*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetAGCParams(double, double, double) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetAGCParams(double*, double*, double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetMaxAGCGain(double) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetMaxAGCGain(double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetGain(double) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetGain(double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetCurrentGain(double*) {
    return NotSupportedYet();
}

// ---- IF chain: notch filters ----

BOOL WINAPI CDevice::SetNotchFilter(uint32_t, BOOL) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetNotchFilter(uint32_t, BOOL*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetNotchFilterFrequency(uint32_t, int32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetNotchFilterFrequency(uint32_t, int32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetNotchFilterBandwidth(uint32_t, uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetNotchFilterBandwidth(uint32_t, uint32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetNotchFilterLength(uint32_t, uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetNotchFilterLength(uint32_t, uint32_t*) {
    return NotSupportedYet();
}

// ---- Demodulator and its filter ----

BOOL WINAPI CDevice::SetDemodulatorFrequency(int32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDemodulatorFrequency(int32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetDemodulatorFilterBandwidth(uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDemodulatorFilterBandwidth(uint32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetDemodulatorFilterShift(int32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDemodulatorFilterShift(int32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetDemodulatorFilterLength(uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetDemodulatorFilterLength(uint32_t*) {
    return NotSupportedYet();
}

// ---- Audio stage ----

BOOL WINAPI CDevice::StartAudio(uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::StopAudio() {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetAudioFilter(BOOL) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetAudioFilter(BOOL*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetAudioFilterParams(uint32_t, uint32_t, double) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetAudioFilterParams(uint32_t*, uint32_t*, double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetAudioFilterLength(uint32_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetAudioFilterLength(uint32_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetAudioGain(double) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetAudioGain(double*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetVolume(uint8_t) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetVolume(uint8_t*) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::SetMute(BOOL) {
    return NotSupportedYet();
}

BOOL WINAPI CDevice::GetMute(BOOL*) {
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
