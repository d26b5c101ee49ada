#include "cohset/coh_enumerator.h"

#include <cstring>
#include <new>

#include "cohset/sync_chains.h"
#include "engine/device/operation_result.h"
#include "engine/enum/enumeration_mutex.h"
#include "engine/enum/enumerator.h"

namespace {

// Opens and powers (which loads the FPGA image) every listed receiver that lets itself be;
// the others are destroyed at once and take no part. Fails only for lack of memory.
bool OpenTestReceivers(const CohReceiverFactory& receivers, CEnumerator& listed,
                       std::vector<SyncTestEntry>& entries) {
    const uint32_t count = listed.GetCount();
    try {
        entries.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        DeviceInfo info;
        if (!listed.GetDeviceInfo(i, &info, sizeof(info))) {
            continue;
        }
        std::unique_ptr<CDevice> device(receivers.CreateReceiver());
        if (device && device->Open(&info) && device->SetPower(TRUE)) {
            entries.push_back({std::move(device), info});
        }
    }
    return true;
}

} // namespace

CCohEnumerator::CCohEnumerator(const CohReceiverFactory& receivers) : m_receivers(receivers) {
    Enumerate();
}

ULONG WINAPI CCohEnumerator::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

ULONG WINAPI CCohEnumerator::Release() {
    const ULONG count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

// The mutex is held across listing, the whole test and the closing of the test receivers, so
// that no other enumeration, discovery or set open of any process interleaves with them.
BOOL WINAPI CCohEnumerator::Enumerate() {
    m_sets.clear();
    std::vector<SyncTestEntry> entries;
    {
        EnumerationMutexHold hold;
        if (!hold.IsHeld()) {
            return FALSE;
        }
        CEnumerator* listed = new (std::nothrow) CEnumerator;
        if (listed == nullptr) {
            return Fail(ERROR_OUTOFMEMORY);
        }
        const bool opened = OpenTestReceivers(m_receivers, *listed, entries);
        listed->Release();
        if (!opened) {
            return Fail(ERROR_OUTOFMEMORY);
        }
        FindSyncChains(entries);
        for (SyncTestEntry& entry : entries) {
            entry.Device.reset(); // powers off and closes
        }
    }
    try {
        m_sets = CollectSyncChains(entries);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_OUTOFMEMORY);
    }
    return Succeed();
}

uint32_t WINAPI CCohEnumerator::GetCount() {
    return static_cast<uint32_t>(m_sets.size());
}

BOOL WINAPI CCohEnumerator::GetDeviceSetInfo(uint32_t SetIndex, void* Buffer, uint32_t* Count) {
    if (SetIndex >= m_sets.size() || Count == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::vector<DeviceInfo>& members = m_sets[SetIndex];
    const auto memberCount = static_cast<uint32_t>(members.size());
    if (*Count < memberCount) {
        *Count = memberCount;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (Buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::memcpy(Buffer, members.data(), memberCount * sizeof(DeviceInfo));
    *Count = memberCount;
    return Succeed();
}
