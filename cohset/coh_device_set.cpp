/*
 * Carries the operations of a coherent set to its members. A few templates hold the member array
 * shared, reject an empty set and run a lambda on one member or on all; the public methods mostly
 * choose a template. Settings common to the set are written to every member and read back from
 * member 0, while phases and the operations of the included list address one member by index.
 * Callbacks are guarded by a separate lock, m_lock, and whatever would wait for a running callback
 * must first ask RefuseFromOwnCallback.
 */
#include "cohset/coh_device_set.h"

#include <cstring>

#include "engine/device/lock_holds.h"
#include "engine/device/operation_result.h"

// Only a reference to the factory is kept, so the factory must outlive the set.
CCohDeviceSet::CCohDeviceSet(const CohReceiverFactory& receivers) : m_receivers(receivers) {}

// Members are closed in the destructor's body, while the join, locks and callback pointer that
// their stream threads use through the set still exist.
CCohDeviceSet::~CCohDeviceSet() {
    CloseMembers();
}

// Depends on the CallbackScope that Deliver opens around each call. The error is already reported
// when this returns true, so a caller only has to return its own failure value.
bool CCohDeviceSet::RefuseFromOwnCallback() const {
    if (!CallbackScope::IsRunningCallbackOf(this)) {
        return false;
    }
    Fail(ERROR_BUSY);
    return true;
}

// ---- Reference counting ----

ULONG WINAPI CCohDeviceSet::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

ULONG WINAPI CCohDeviceSet::Release() {
    // The count starts at 1 for the creator, and fetch_sub returns the value before the change, so
    // the last release sees 1 and computes 0.
    const ULONG count = m_refCount.fetch_sub(1) - 1;
    if (count != 0) {
        return count;
    }
    // Destroying the set from its own callback would join the callback's own thread: the
    // reference stays and the caller is told why.
    if (RefuseFromOwnCallback()) {
        // The count goes back from 0 to 1 and that 1 is returned: the caller still owns its
        // reference and has to release it again outside the callback.
        return m_refCount.fetch_add(1) + 1;
    }
    delete this;
    return 0;
}

// ---- Operation patterns ----

template <class Op>
BOOL CCohDeviceSet::ForMember(uint32_t index, Op op) {
    SharedHold hold(m_membersLock);
    // The empty set is tested before the range, so index 0 on a closed set gives
    // ERROR_INVALID_HANDLE; with two members, index 2 gives ERROR_INVALID_PARAMETER.
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (index >= m_memberCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return op(*m_members[index]);
}

template <class Op>
BOOL CCohDeviceSet::ForMember0(Op op) {
    return ForMember(0, op);
}

// Nothing is rolled back on failure. If the second of three members refuses, the first keeps the
// change and the third is never asked; the failing member's error is left as it stands.
template <class Op>
BOOL CCohDeviceSet::ForEachMember(Op op) {
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    for (const auto& member : m_members) {
        if (!op(*member)) {
            return FALSE;
        }
    }
    return Succeed();
}

template <class Op>
BOOL CCohDeviceSet::ForEachMemberSynced(Op op) {
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Arming is a loop of its own because all members must be waiting for the line before the
    // first change is applied; in a single loop, early members would be changed while later ones
    // were still unarmed.
    for (const auto& member : m_members) {
        member->ArmSync();
    }
    for (const auto& member : m_members) {
        op(*member);
    }
    // The results of `op` are not looked at, so the line is fired even when a member refused the
    // change, and the armed members are not left waiting.
    m_members[0]->FireSync();
    return Succeed();
}

// ---- State and identity ----

BOOL WINAPI CCohDeviceSet::IsOpen() {
    // Reads the atomic count without the lock, so it does not wait while members are being
    // installed or removed.
    return m_memberCount != 0;
}

BOOL WINAPI CCohDeviceSet::GetDeviceCount(uint32_t* Count) {
    SharedHold hold(m_membersLock);
    // A closed set is a valid answer here: it reports 0 instead of failing as most operations do.
    return Report(Count, m_memberCount.load());
}

BOOL WINAPI CCohDeviceSet::IsDeviceConnected() {
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    for (const auto& member : m_members) {
        if (!member->IsDeviceConnected()) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL WINAPI CCohDeviceSet::SetCallback(ICohK317DeviceSetCallback* Callback) {
    // The exclusive hold waits for running callbacks, so a callback cannot replace itself.
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    // Once this hold is gained, no thread is still inside the old callback, so the caller may
    // destroy that object after the method returns. The lock also orders the store, which is why
    // relaxed access is enough.
    ExclusiveHold hold(m_lock);
    m_callback.store(Callback, std::memory_order_relaxed);
    return Succeed();
}

ICohK317DeviceSetCallback* WINAPI CCohDeviceSet::GetCallback() {
    return m_callback.load(std::memory_order_relaxed);
}

BOOL WINAPI CCohDeviceSet::GetDeviceInfo(uint32_t DeviceIndex, void* Buffer) {
    return ForMember(DeviceIndex, [&](CCohDevice& member) {
        // The interface passes no size, so Buffer must have room for a full DeviceInfo.
        return member.GetDeviceInfo(Buffer, sizeof(DeviceInfo));
    });
}

BOOL WINAPI CCohDeviceSet::GetDeviceInfos(void* Buffer, uint32_t* Count) {
    SharedHold hold(m_membersLock);
    const uint32_t members = m_memberCount;
    if (members == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (Count == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Count is the capacity on entry and the member count on return: with four members and a
    // capacity of 2, it becomes 4 and the call fails. Because Buffer is checked later, a null
    // Buffer with a capacity of 0 works as a size query.
    if (*Count < members) {
        *Count = members;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (Buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* records = static_cast<DeviceInfo*>(Buffer);
    for (uint32_t i = 0; i < members; ++i) {
        m_members[i]->GetDeviceInfo(&records[i], sizeof(DeviceInfo));
    }
    *Count = members;
    return Succeed();
}

BOOL WINAPI CCohDeviceSet::GetPower(BOOL* Power) {
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Answers from the set's own flag; the members are not asked.
    return Report(Power, m_power.load());
}

// ---- Set-wide settings ----

BOOL WINAPI CCohDeviceSet::SetInverted(BOOL Inverted) {
    return ForEachMemberSynced([&](CCohDevice& member) { return member.SetInverted(Inverted); });
}

BOOL WINAPI CCohDeviceSet::GetInverted(BOOL* Inverted) {
    // Member 0 can speak for the set because SetInverted applies the same value to each member.
    return ForMember0([&](CCohDevice& member) { return member.GetInverted(Inverted); });
}

BOOL WINAPI CCohDeviceSet::GetDDCInfo(uint32_t Type, DDCInfo* Info) {
    return ForMember0([&](CCohDevice& member) { return member.GetDDCInfo(Type, Info); });
}

BOOL WINAPI CCohDeviceSet::GetDDC1Count(uint32_t* Count) {
    return ForMember0([&](CCohDevice& member) { return member.GetDDC1Count(Count); });
}

BOOL WINAPI CCohDeviceSet::SetDDC1(uint32_t Type) {
    // The type is changed member by member without the synchronisation line, so a refusal is
    // reported to the caller, unlike in SetDDC1Frequency.
    return ForEachMember([&](CCohDevice& member) { return member.SetDDC1(Type); });
}

BOOL WINAPI CCohDeviceSet::GetDDC1(uint32_t* Type, DDCInfo* Info) {
    return ForMember0([&](CCohDevice& member) { return member.GetDDC1(Type, Info); });
}

BOOL WINAPI CCohDeviceSet::SetDDC1Frequency(uint32_t Frequency) {
    return ForEachMemberSynced(
        [&](CCohDevice& member) { return member.SetDDC1Frequency(Frequency); });
}

BOOL WINAPI CCohDeviceSet::GetDDC1Frequency(uint32_t* Frequency) {
    return ForMember0([&](CCohDevice& member) { return member.GetDDC1Frequency(Frequency); });
}

BOOL WINAPI CCohDeviceSet::SetDDC1Phase(uint32_t DeviceIndex, double Phase) {
    // Phase is the DDC1 setting that may differ between members, so it is set and read by index,
    // and without arming the line.
    return ForMember(DeviceIndex, [&](CCohDevice& member) { return member.SetDDC1Phase(Phase); });
}

BOOL WINAPI CCohDeviceSet::GetDDC1Phase(uint32_t DeviceIndex, double* Phase) {
    return ForMember(DeviceIndex, [&](CCohDevice& member) { return member.GetDDC1Phase(Phase); });
}

BOOL WINAPI CCohDeviceSet::GetDDC2(uint32_t* Type, DDCInfo* Info) {
    return ForMember0([&](CCohDevice& member) { return member.GetDDC2(Type, Info); });
}

// ---- Per-member operations ----

#define K317_SET_OPERATION(Name, params, args)
// The included list is expanded with K317_SET_OPERATION empty, so only per-member entries get a
// body. `args` arrives with its parentheses, which makes `member.Name args` a complete call. The
// class declaration expands the same list, so a new entry there gains both its declaration and
// this definition.
#define K317_SET_MEMBER_OPERATION(Name, params, args)                                              \
    BOOL WINAPI CCohDeviceSet::Name(K317_WITH_DEVICE_INDEX params) {                               \
        return ForMember(DeviceIndex, [&](CCohDevice& member) { return member.Name args; });       \
    }
#include "cohset/device_set_operations.inc"
#undef K317_SET_OPERATION
#undef K317_SET_MEMBER_OPERATION
