// The exported factory of the library's object interfaces. It keeps no record of what it
// makes: each object belongs to the application from here to its last Release.
#include <new>

#include "cohset/coh_device_set.h"
#include "cohset/coh_enumerator.h"
#include "engine/debug/device_debug.h"
#include "engine/device/device.h"
#include "engine/enum/enumerator.h"
#include "include/K317API.h"

namespace {

// The new object's interface for the identifier, or NULL for an identifier it does not serve.
// Throws std::bad_alloc when the object or its first enumeration runs out of memory.
void* MakeInstance(uint32_t interfaceId) {
    switch (interfaceId) {
    case K317_IID_DEVICE_ENUMERATOR:
        return static_cast<IK317DeviceEnumerator*>(new CEnumerator());
    case K317_IID_DEVICE:
        return static_cast<IK317Device*>(new CDevice());
    case K317_IID_COH_DEVICE_SET_ENUMERATOR:
        return static_cast<ICohK317DeviceSetEnumerator*>(new CCohEnumerator());
    case K317_IID_COH_DEVICE_SET:
        return static_cast<ICohK317DeviceSet*>(new CCohDeviceSet());
    case K317_IID_DEVICE_DEBUG:
        // The diagnostic side, not the receiver object it also is.
        return static_cast<IK317DeviceDebug*>(new CDeviceDebug());
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

BOOL WINAPI CreateInstance(uint32_t InterfaceId, void** Instance) {
    if (Instance == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Instance = nullptr;
    try {
        *Instance = MakeInstance(InterfaceId);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return FALSE;
    }
    if (*Instance == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
