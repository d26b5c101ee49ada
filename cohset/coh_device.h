#pragma once

#include <cstdint>

#include "engine/device/device.h"
#include "include/K317API.h"

class CCohDeviceSet;

// One member of a coherent set: a receiver object whose callback interface is its own and
// reports every stream to its set, with its position in the set.
class CCohDevice : public CDevice, public IK317DeviceCallback {
public:
    CCohDevice() = default;
    ~CCohDevice() override;

    // Makes the member report to `set` as member `index` and installs its own callback part.
    void Attach(CCohDeviceSet* set, uint32_t index);

    // ---- IK317DeviceCallback: each stream goes to the set with the member's index ----
    void WINAPI DDC1StreamCallback(IK317Device* Device, void* Buffer, uint32_t NumberOfSamples,
                                   uint32_t BitsPerSample) override;
    // A set has no playback: the buffer is left as it is and playback ends.
    BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device* Device, void* Buffer,
                                           uint32_t NumberOfSamples,
                                           uint32_t BitsPerSample) override;
    void WINAPI DDC2StreamCallback(IK317Device* Device, float* Buffer,
                                   uint32_t NumberOfSamples) override;
    void WINAPI DDC2PreprocessedStreamCallback(IK317Device* Device, float* Buffer,
                                               uint32_t NumberOfSamples, float SignalLevelPeak,
                                               float SignalLevelRMS) override;
    void WINAPI AudioStreamCallback(IK317Device* Device, uint32_t Type, float* Buffer,
                                    uint32_t NumberOfSamples) override;

private:
    uint32_t m_index = 0;
    CCohDeviceSet* m_set = nullptr;
};
