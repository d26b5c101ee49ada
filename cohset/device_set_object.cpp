/*
 * Registers itself as its own set's callback and forwards each stream block to a plain function
 * supplied by the application. The four overrides drop the set pointer and pass their remaining
 * arguments through CallFunction, which appends the context. One lock covers both the function
 * table and the context, so a call never pairs a function with another registration's context.
 */
#include "cohset/device_set_object.h"

#include "engine/device/lock_holds.h"

CDeviceSetObject::CDeviceSetObject(const CohReceiverFactory& receivers) : CCohDeviceSet(receivers) {
    SetCallback(this);
}

// The set is closed first, so that every stream has stopped before the adapter goes.
CDeviceSetObject::~CDeviceSetObject() {
    Close();
}

void CDeviceSetObject::SetCallbacks(const FlatDeviceSet::DeviceSetCallbacks* callbacks,
                                    DWORD_PTR userData) {
    // The exclusive hold waits for a forwarded call in progress to finish. The structure is
    // copied, so the caller need not keep it afterwards.
    ExclusiveHold hold(m_callbackLock);
    m_callbacks = callbacks != nullptr ? *callbacks : FlatDeviceSet::DeviceSetCallbacks{};
    m_userData = userData;
}

template <class Function, class... Args>
void CDeviceSetObject::CallFunction(Function FlatDeviceSet::DeviceSetCallbacks::*field,
                                    Args... args) {
    // The lock stays held during the call itself, not just while the pointer is read; SetCallbacks
    // relies on this to know that no replaced function still runs.
    AutoLock hold(&m_callbackLock);
    if (const Function function = m_callbacks.*field) {
        function(args..., m_userData);
    }
}

// Buffers is the join's own table, with entry i holding member i's block. The other member threads
// wait in the join until this returns, so a slow function holds up every member, and the blocks
// may be overwritten afterwards.
void WINAPI CDeviceSetObject::DDC1StreamCallback(ICohK317DeviceSet*, uint32_t DeviceCount,
                                                 void** Buffers, uint32_t NumberOfSamples,
                                                 uint32_t BitsPerSample) {
    CallFunction(&FlatDeviceSet::DeviceSetCallbacks::DDC1StreamCallback, DeviceCount, Buffers,
                 NumberOfSamples, BitsPerSample);
}

void WINAPI CDeviceSetObject::DDC2StreamCallback(ICohK317DeviceSet*, uint32_t DeviceIndex,
                                                 float* Buffer, uint32_t NumberOfSamples) {
    CallFunction(&FlatDeviceSet::DeviceSetCallbacks::DDC2StreamCallback, DeviceIndex, Buffer,
                 NumberOfSamples);
}

void WINAPI CDeviceSetObject::DDC2PreprocessedStreamCallback(ICohK317DeviceSet*,
                                                             uint32_t DeviceIndex, float* Buffer,
                                                             uint32_t NumberOfSamples,
                                                             float SignalLevelPeak,
                                                             float SignalLevelRMS) {
    CallFunction(&FlatDeviceSet::DeviceSetCallbacks::DDC2PreprocessedStreamCallback, DeviceIndex,
                 Buffer, NumberOfSamples, SignalLevelPeak, SignalLevelRMS);
}

void WINAPI CDeviceSetObject::AudioStreamCallback(ICohK317DeviceSet*, uint32_t DeviceIndex,
                                                  uint32_t Type, float* Buffer,
                                                  uint32_t NumberOfSamples) {
    CallFunction(&FlatDeviceSet::DeviceSetCallbacks::AudioStreamCallback, DeviceIndex, Type, Buffer,
                 NumberOfSamples);
}
