// Operations of the stages that are not built yet (playback). Each keeps its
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
