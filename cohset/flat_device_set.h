// The flat coherent-set interface: plain functions over set handles (2048 to 2079), built as
// the flat receiver interface is. The library does not export them; they live in this
// namespace so that their names, those of the set operations, meet no exported function.
#pragma once

#include <windows.h>

#include <cstdint>

#include "cohset/device_set_operation_macros.h"
#include "include/K317API.h"

namespace FlatDeviceSet {

// The plain-function form of ICohK317DeviceSetCallback; each receives UserData last.
typedef void(WINAPI* DDC1StreamCallbackFunction)(uint32_t DeviceCount, void** Buffers,
                                                 uint32_t NumberOfSamples, uint32_t BitsPerSample,
                                                 DWORD_PTR UserData);
typedef void(WINAPI* DDC2StreamCallbackFunction)(uint32_t DeviceIndex, float* Buffer,
                                                 uint32_t NumberOfSamples, DWORD_PTR UserData);
typedef void(WINAPI* DDC2PreprocessedStreamCallbackFunction)(uint32_t DeviceIndex, float* Buffer,
                                                             uint32_t NumberOfSamples,
                                                             float SignalLevelPeak,
                                                             float SignalLevelRMS,
                                                             DWORD_PTR UserData);
typedef void(WINAPI* AudioStreamCallbackFunction)(uint32_t DeviceIndex, uint32_t Type,
                                                  float* Buffer, uint32_t NumberOfSamples,
                                                  DWORD_PTR UserData);

struct DeviceSetCallbacks {
    DDC1StreamCallbackFunction DDC1StreamCallback;
    DDC2StreamCallbackFunction DDC2StreamCallback;
    DDC2PreprocessedStreamCallbackFunction DDC2PreprocessedStreamCallback;
    AudioStreamCallbackFunction AudioStreamCallback;
};

struct DeviceSetEntry {
    uint32_t DeviceCount;
    DeviceInfo* Devices; // the set's records in member order
};

// The sets found, in one allocation: this header, the entries, then every set's records.
struct DeviceSetList {
    uint32_t SetCount;
    DeviceSetEntry* Sets; // null when SetCount is 0
};

constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;

// Runs the discovery; the list goes back through FreeDeviceSetList. Null only without memory.
DeviceSetList* WINAPI GetDeviceSetList();
void WINAPI FreeDeviceSetList(DeviceSetList* List);
// Records and Count as for the set's Open; a handle, or kInvalidHandle with the error.
uint32_t WINAPI OpenDeviceSet(const DeviceInfo* Records, uint32_t Count);
// Powers the set off, which stops its streams, and closes it.
BOOL WINAPI CloseDeviceSet(uint32_t hDeviceSet);
// Replaces the callback functions (null clears all four) and UserData. When it returns, no
// replaced function is still running.
BOOL WINAPI SetDeviceSetCallbacks(uint32_t hDeviceSet, const DeviceSetCallbacks* Callbacks,
                                  DWORD_PTR UserData);

// Each calls the set operation of the same name (ICohK317DeviceSet) and returns its result.
#define K317_SET_OPERATION(Name, params, args) BOOL WINAPI Name(K317_WITH_SET_HANDLE params);
#define K317_SET_MEMBER_OPERATION(Name, params, args)                                              \
    BOOL WINAPI Name(uint32_t hDeviceSet, K317_WITH_DEVICE_INDEX params);
#include "cohset/device_set_operations.inc"
#undef K317_SET_OPERATION
#undef K317_SET_MEMBER_OPERATION

} // namespace FlatDeviceSet
