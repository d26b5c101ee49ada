#pragma once

#include "cohset/coh_device_set.h"
#include "cohset/flat_device_set.h"
#include "engine/device/reader_writer_lock.h"

// A coherent set of the flat interface: the set plus the adapter that turns its callback
// interface into the application's four plain functions with their context. The set handle
// table owns it from OpenDeviceSet to CloseDeviceSet.
class CDeviceSetObject : public CCohDeviceSet, public ICohK317DeviceSetCallback {
public:
    // The adapter is the set's callback before any stream can run.
    explicit CDeviceSetObject(const CohReceiverFactory& receivers = CohReceiverFactory::Default());
    ~CDeviceSetObject() override;

    // Replaces the functions (all cleared when `callbacks` is null) and the context. Once it
    // returns, no replaced function is running and none will be called.
    void SetCallbacks(const FlatDeviceSet::DeviceSetCallbacks* callbacks, DWORD_PTR userData);

    // ---- ICohK317DeviceSetCallback: each calls the matching function, if set ----
    void WINAPI DDC1StreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceCount,
                                   void** Buffers, uint32_t NumberOfSamples,
                                   uint32_t BitsPerSample) override;
    void WINAPI DDC2StreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceIndex,
                                   float* Buffer, uint32_t NumberOfSamples) override;
    void WINAPI DDC2PreprocessedStreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceIndex,
                                               float* Buffer, uint32_t NumberOfSamples,
                                               float SignalLevelPeak,
                                               float SignalLevelRMS) override;
    void WINAPI AudioStreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceIndex,
                                    uint32_t Type, float* Buffer,
                                    uint32_t NumberOfSamples) override;

private:
    // Calls the function in `field`, if set, with the arguments and the context.
    template <class Function, class... Args>
    void CallFunction(Function FlatDeviceSet::DeviceSetCallbacks::*field, Args... args);

    ReaderWriterLock m_callbackLock;
    FlatDeviceSet::DeviceSetCallbacks m_callbacks = {};
    DWORD_PTR m_userData = 0;
};
