// Opening and closing a coherent set: its members are all opened or none is.
#include <algorithm>
#include <new>

#include "cohset/coh_device_set.h"
#include "cohset/coh_enumerator.h"
#include "engine/device/lock_holds.h"
#include "engine/device/operation_result.h"
#include "engine/enum/enumeration_mutex.h"

namespace {

constexpr uint32_t kCoherentMode = 2;

// An error code that is never success, for failures that left none.
DWORD ErrorOf(DWORD error) {
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// The records argument that opens the first set found: 0xFFFFFFFF as the 32-bit design passes
// it, or the all-ones pointer of this platform.
bool MeansFirstFoundSet(const DeviceInfo* records) {
    const auto value = reinterpret_cast<uintptr_t>(records);
    return value == 0xFFFFFFFFu || records == K317_FIRST_DEVICE_SET;
}

} // namespace

BOOL WINAPI CCohDeviceSet::Open(const DeviceInfo* Records, uint32_t Count) {
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    CloseMembers();
    Members members;
    DWORD error = ERROR_SUCCESS;
    if (MeansFirstFoundSet(Records)) {
        error = OpenFirstFoundSet(members);
    } else if (Records == nullptr) {
        error = OpenSimulated(std::min(Count, kMaxRequestedMembers), members);
    } else {
        error = OpenRecords(Records, std::min(Count, kMaxRequestedMembers), members);
    }
    if (error != ERROR_SUCCESS) {
        members.clear(); // destroying a member closes it
        return Fail(error);
    }
    Install(members);
    return Succeed();
}

DWORD CCohDeviceSet::OpenSimulated(uint32_t count, Members& members) const {
    if (count == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (DWORD error = CreateMembers(count, members)) {
        return error;
    }
    return OpenEach(members, nullptr);
}

// Under the enumeration mutex, so that no discovery or enumeration of any process opens the
// same receivers meanwhile.
DWORD CCohDeviceSet::OpenRecords(const DeviceInfo* records, uint32_t count,
                                 Members& members) const {
    if (count == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (DWORD error = CreateMembers(count, members)) {
        return error;
    }
    EnumerationMutexHold hold;
    if (!hold.IsHeld()) {
        return ErrorOf(GetLastError());
    }
    return OpenEach(members, records);
}

// Discovery runs under the mutex that the members then open under, so that the set found is
// still free when it is opened.
DWORD CCohDeviceSet::OpenFirstFoundSet(Members& members) const {
    EnumerationMutexHold hold;
    if (!hold.IsHeld()) {
        return ErrorOf(GetLastError());
    }
    std::vector<DeviceInfo> records;
    {
        CCohEnumerator* enumerator = new (std::nothrow) CCohEnumerator(m_receivers);
        if (enumerator == nullptr) {
            return ERROR_OUTOFMEMORY;
        }
        uint32_t count = 0;
        const bool found = enumerator->GetCount() != 0 &&
                           !enumerator->GetDeviceSetInfo(0, nullptr, &count) && count != 0;
        DWORD error = found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        if (found) {
            try {
                records.resize(count);
                enumerator->GetDeviceSetInfo(0, records.data(), &count);
            } catch (const std::bad_alloc&) {
                error = ERROR_OUTOFMEMORY;
            }
        }
        enumerator->Release();
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    // Every member of the set found, without the cap on requested members.
    if (DWORD error = CreateMembers(static_cast<uint32_t>(records.size()), members)) {
        return error;
    }
    return OpenEach(members, records.data());
}

DWORD CCohDeviceSet::CreateMembers(uint32_t count, Members& members) const {
    try {
        members.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            CCohDevice* member = m_receivers.CreateMember();
            if (member == nullptr) {
                return ERROR_OUTOFMEMORY;
            }
            members.emplace_back(member);
        }
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

// Member i with record i, or every member on the simulated receiver when `records` is null.
DWORD CCohDeviceSet::OpenEach(Members& members, const DeviceInfo* records) {
    for (size_t i = 0; i < members.size(); ++i) {
        if (!members[i]->Open(records == nullptr ? nullptr : &records[i])) {
            return ErrorOf(GetLastError());
        }
    }
    return ERROR_SUCCESS;
}

// The members are open but not powered.
void CCohDeviceSet::Install(Members& members) {
    for (uint32_t i = 0; i < members.size(); ++i) {
        members[i]->SetCoherentMode(kCoherentMode); // the simulated receiver has no such mode
        members[i]->Attach(this, i);
    }
    ExclusiveHold hold(m_membersLock);
    m_members.swap(members);
    m_memberCount = static_cast<uint32_t>(m_members.size());
}

BOOL WINAPI CCohDeviceSet::Close() {
    if (RefuseFromOwnCallback()) {
        return FALSE;
    }
    CloseMembers();
    return TRUE;
}

// Powers off (which stops every stream, so no member thread runs a callback any more), takes
// the members away from the other operations, then destroys them, which closes them.
void CCohDeviceSet::CloseMembers() {
    if (m_memberCount == 0) {
        return;
    }
    {
        SharedHold hold(m_membersLock);
        PowerOff();
    }
    Members members;
    {
        ExclusiveHold hold(m_membersLock);
        members.swap(m_members);
        m_memberCount = 0;
    }
}
