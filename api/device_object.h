#pragma once

#include "engine/device/device.h"
#include "engine/device/reader_writer_lock.h"
#include "include/K317API.h"

// A receiver of the flat interface: the receiver object plus the adapter that turns its
// callback interface into the application's five plain functions with their context. The
// handle table owns it from OpenDevice to CloseDevice; it is never handed to the application.
class CDeviceObject : public CDevice, public IK317DeviceCallback {
public:
    CDeviceObject(); // the adapter is the receiver's callback before any stream can run
    ~CDeviceObject() override;

    // Replaces the functions (all cleared when `callbacks` is null) and the context. Once it
    // returns, no replaced function is running and none will be called.
    void SetCallbacks(const DeviceCallbacks* callbacks, DWORD_PTR userData);

    // ---- IK317DeviceCallback: each calls the matching function, if set, with the context ----
    void WINAPI DDC1StreamCallback(IK317Device* Device, void* Buffer, uint32_t NumberOfSamples,
                                   uint32_t BitsPerSample) override;
    // Without a function the buffer is filled with zeros and playback ends.
    BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device* Device, void* Buffer,
                                           uint32_t NumberOfSamples,
                                           uint32_t BitsPerSample) override;
    void WINAPI DDC2StreamCallback(IK317Device* Device, float* Buffer,
                                   uint32_t NumberOfSamples) override;
    void WINAPI DDC2PreprocessedStreamCallback(IK317Device* Device, float* Buffer,
                                               uint32_t NumberOfSamples, float SignalLevel,
                                               float SignalLevelRMS) override;
    void WINAPI AudioStreamCallback(IK317Device* Device, uint32_t Type, float* Buffer,
                                    uint32_t NumberOfSamples) override;

private:
    // Holds the callback lock shared and marks the thread as running this receiver's callback.
    class CallbackHold;

    // Calls the function in `field`, if set, with the arguments and the context.
    template <class Function, class... Args>
    void Deliver(Function DeviceCallbacks::*field, Args... args);

    ReaderWriterLock m_callbackLock;
    DeviceCallbacks m_callbacks = {};
    DWORD_PTR m_userData = 0;
};
