// The coherent DDC1 stream: every member prepared, the line armed, every member run and the
// line fired from member 0, so that all streams start at one instant; their blocks meet in the
// join, whose last thread calls the set's callback with the blocks of all members.
#include "cohset/coh_device_set.h"
#include "engine/device/lock_holds.h"
#include "engine/device/operation_result.h"

BOOL WINAPI CCohDeviceSet::StartDDC1(uint32_t SamplesPerBuffer) {
    // A restart stops the stream, which joins the threads that run the set's callbacks.
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (m_ddc1Running) {
        if (m_members[0]->DDC1SamplesPerBuffer() == SamplesPerBuffer) {
            return Succeed();
        }
        StopMembersDDC1();
    }
    // The join exists before the first member is prepared: a prepared stream may deliver.
    if (!m_join.Begin(m_memberCount)) {
        return FALSE;
    }
    m_ddc1Running = true;
    for (const auto& member : m_members) {
        if (!member->PrepareDDC1(SamplesPerBuffer)) {
            return AbandonDDC1Start(GetLastError());
        }
    }
    for (const auto& member : m_members) {
        member->ArmSync();
    }
    // A member whose run fails has stopped its stream, and the join would hold every other
    // member for ever: the start fails as a whole instead.
    for (const auto& member : m_members) {
        if (!member->RunDDC1()) {
            return AbandonDDC1Start(GetLastError());
        }
    }
    m_members[0]->FireSync();
    return Succeed();
}

BOOL CCohDeviceSet::AbandonDDC1Start(DWORD error) {
    StopMembersDDC1();
    return Fail(error);
}

BOOL WINAPI CCohDeviceSet::StopDDC1() {
    // Stopping joins the threads that run the set's callbacks.
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    StopMembersDDC1();
    return Succeed();
}

// The join's stop comes first, so that no member thread stays in it while its member stops.
void CCohDeviceSet::StopMembersDDC1() {
    if (!m_ddc1Running) {
        return;
    }
    m_join.Stop();
    for (const auto& member : m_members) {
        member->StopDDC1();
    }
    m_ddc1Running = false;
    m_join.End();
}

void CCohDeviceSet::JoinDDC1Block(uint32_t index, void* buffer, uint32_t sampleCount,
                                  uint32_t bitsPerSample) {
    if (m_join.Enter(index, buffer) != DDC1Join::Arrival::Last) {
        return;
    }
    Deliver([&](ICohK317DeviceSetCallback* callback, ICohK317DeviceSet* set) {
        callback->DDC1StreamCallback(set, m_join.Members(), m_join.Blocks(), sampleCount,
                                     bitsPerSample);
    });
    m_join.FinishCycle();
}
