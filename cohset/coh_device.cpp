/*
 * Passes each stream block of a member receiver on to its set, tagged with the member's index.
 * DDC1 blocks go to the set's join, where they meet the blocks of the other members; DDC2 and
 * audio blocks go through Deliver, which calls the set's callback directly on the stream's thread.
 * Attach has to come before any stream is started, because the forwarding methods use m_set
 * unchecked.
 */
#include "cohset/coh_device.h"

#include "cohset/coh_device_set.h"

// Closed here, while the callback part that its streams call still exists.
CCohDevice::~CCohDevice() {
    Close();
}

// The set and index are stored before the callback is installed, so a call that arrives through it
// already finds both.
void CCohDevice::Attach(CCohDeviceSet* set, uint32_t index) {
    m_set = set;
    m_index = index;
    SetCallback(this);
}

void WINAPI CCohDevice::DDC1StreamCallback(IK317Device*, void* Buffer, uint32_t NumberOfSamples,
                                           uint32_t BitsPerSample) {
    m_set->JoinDDC1Block(m_index, Buffer, NumberOfSamples, BitsPerSample);
}

BOOL WINAPI CCohDevice::DDC1PlaybackStreamCallback(IK317Device*, void*, uint32_t, uint32_t) {
    return FALSE;
}

// The device argument is dropped, since the client knows the member by set and index. With no
// callback on the set, Deliver never runs the lambda and the block is discarded.
void WINAPI CCohDevice::DDC2StreamCallback(IK317Device*, float* Buffer, uint32_t NumberOfSamples) {
    m_set->Deliver([&](ICohK317DeviceSetCallback* callback, ICohK317DeviceSet* set) {
        callback->DDC2StreamCallback(set, m_index, Buffer, NumberOfSamples);
    });
}

void WINAPI CCohDevice::DDC2PreprocessedStreamCallback(IK317Device*, float* Buffer,
                                                       uint32_t NumberOfSamples,
                                                       float SignalLevelPeak,
                                                       float SignalLevelRMS) {
    m_set->Deliver([&](ICohK317DeviceSetCallback* callback, ICohK317DeviceSet* set) {
        callback->DDC2PreprocessedStreamCallback(set, m_index, Buffer, NumberOfSamples,
                                                 SignalLevelPeak, SignalLevelRMS);
    });
}

void WINAPI CCohDevice::AudioStreamCallback(IK317Device*, uint32_t Type, float* Buffer,
                                            uint32_t NumberOfSamples) {
    m_set->Deliver([&](ICohK317DeviceSetCallback* callback, ICohK317DeviceSet* set) {
        callback->AudioStreamCallback(set, m_index, Type, Buffer, NumberOfSamples);
    });
}
