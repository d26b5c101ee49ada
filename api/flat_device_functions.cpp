// The functions that act on one open receiver: the exported forwarders and SetCallbacks, and
// the calibration curve, which is not exported.
#include "api/device_handle_table.h"
#include "api/device_object.h"
#include "api/flat_calibration_curve.h"
#include "engine/device/callback_scope.h"
#include "include/K317API.h"

namespace {

// Holds the table shared for the whole call; a handle that is not open fails with 6 and the
// operation leaves its own last error otherwise.
template <class Operation>
BOOL CallOnDevice(uint32_t handle, Operation operation) {
    DeviceHandleTable::SharedHold hold(TheDeviceHandleTable());
    CDeviceObject* device = hold.Find(handle);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return operation(*device);
}

} // namespace

#define K317_HANDLE_AND(...) uint32_t hDevice __VA_OPT__(, ) __VA_ARGS__
#define K317_FORWARDER(Name, Parameters, Arguments)                                                \
    BOOL WINAPI Name(K317_HANDLE_AND Parameters) {                                                 \
        return CallOnDevice(hDevice, [&](IK317Device& device) { return device.Name Arguments; });  \
    }

extern "C" {

#include "api/flat_forwarders.inc"

K317_FORWARDER(GetCalibrationCurve,
               (uint32_t CenterFrequency, uint32_t Span, float* Values, uint32_t Count),
               (CenterFrequency, Span, Values, Count))

BOOL WINAPI SetCallbacks(uint32_t hDevice, const DeviceCallbacks* Callbacks, DWORD_PTR UserData) {
    return CallOnDevice(hDevice, [&](CDeviceObject& device) {
        // The thread would wait for its own shared hold of the callback lock.
        if (CallbackScope::IsRunningCallbackOf(static_cast<CDevice*>(&device))) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        device.SetCallbacks(Callbacks, UserData);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

} // extern "C"
