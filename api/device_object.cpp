/*
 * Passes each stream block from the receiver's callback interface to the matching application
 * function, dropping the device pointer and adding the user context as the last argument.
 * Callbacks hold one lock shared while they read the function table and run the function.
 * Replacing the table and context takes the same lock exclusively.
 */
#include "api/device_object.h"

#include <cstring>

#include "engine/device/callback_scope.h"

class CDeviceObject::CallbackHold {
public:
    // The cast gives the CDevice address that the flat SetCallbacks also tests for; with two base
    // classes, another cast could yield a different address and miss the match.
    explicit CallbackHold(CDeviceObject& object)
        : m_hold(&object.m_callbackLock), m_scope(static_cast<CDevice*>(&object)) {}

private:
    AutoLock m_hold;
    CallbackScope m_scope;
};

CDeviceObject::CDeviceObject() {
    SetCallback(this);
}

// The receiver is closed first, so that every stream has stopped before the adapter goes.
CDeviceObject::~CDeviceObject() {
    Close();
}

void CDeviceObject::SetCallbacks(const DeviceCallbacks* callbacks, DWORD_PTR userData) {
    // Waits until running callbacks have left, so function and context change together and no call
    // pairs an old function with a new context.
    m_callbackLock.AcquireExclusive();
    m_callbacks = callbacks != nullptr ? *callbacks : DeviceCallbacks{};
    m_userData = userData;
    m_callbackLock.ReleaseExclusive();
}

template <class Function, class... Args>
void CDeviceObject::Deliver(Function DeviceCallbacks::*field, Args... args) {
    CallbackHold hold(*this);
    if (const Function function = m_callbacks.*field) {
        function(args..., m_userData);
    }
}

void WINAPI CDeviceObject::DDC1StreamCallback(IK317Device*, void* Buffer, uint32_t NumberOfSamples,
                                              uint32_t BitsPerSample) {
    Deliver(&DeviceCallbacks::DDC1StreamCallback, Buffer, NumberOfSamples, BitsPerSample);
}

BOOL WINAPI CDeviceObject::DDC1PlaybackStreamCallback(IK317Device*, void* Buffer,
                                                      uint32_t NumberOfSamples,
                                                      uint32_t BitsPerSample) {
    // Deliver returns nothing, so the one callback with a result takes the hold itself.
    CallbackHold hold(*this);
    if (m_callbacks.DDC1PlaybackStreamCallback != nullptr) {
        return m_callbacks.DDC1PlaybackStreamCallback(Buffer, NumberOfSamples, BitsPerSample,
                                                      m_userData);
    }
    // Two values per sample: 1024 samples at 16 bits clear 1024 * 2 * 2 = 4096 bytes.
    std::memset(Buffer, 0, size_t{NumberOfSamples} * 2 * (BitsPerSample / 8));
    return FALSE;
}

void WINAPI CDeviceObject::DDC2StreamCallback(IK317Device*, float* Buffer,
                                              uint32_t NumberOfSamples) {
    Deliver(&DeviceCallbacks::DDC2StreamCallback, Buffer, NumberOfSamples);
}

void WINAPI CDeviceObject::DDC2PreprocessedStreamCallback(IK317Device*, float* Buffer,
                                                          uint32_t NumberOfSamples,
                                                          float SignalLevel, float SignalLevelRMS) {
    Deliver(&DeviceCallbacks::DDC2PreprocessedStreamCallback, Buffer, NumberOfSamples, SignalLevel,
            SignalLevelRMS);
}

void WINAPI CDeviceObject::AudioStreamCallback(IK317Device*, uint32_t Type, float* Buffer,
                                               uint32_t NumberOfSamples) {
    Deliver(&DeviceCallbacks::AudioStreamCallback, Type, Buffer, NumberOfSamples);
}
