/*
 * Copies an enumerator's sets into one malloc block laid out as header, entries and records, so a
 * single free releases everything. A first pass sums the member counts to size the block and a
 * second fills it, so the enumerator must not enumerate again in between.
 */
#include "cohset/device_set_list.h"

#include <cstdlib>

namespace FlatDeviceSet {

namespace {

uint32_t MemberCountOf(CCohEnumerator& enumerator, uint32_t set) {
    uint32_t count = 0;
    enumerator.GetDeviceSetInfo(set, nullptr, &count); // a count of 0 answers the member count
    return count;
}

} // namespace

DeviceSetList* MakeDeviceSetList(CCohEnumerator& enumerator) {
    const uint32_t setCount = enumerator.GetCount();
    size_t memberCount = 0;
    for (uint32_t set = 0; set < setCount; ++set) {
        memberCount += MemberCountOf(enumerator, set);
    }
    auto* list = static_cast<DeviceSetList*>(std::malloc(sizeof(DeviceSetList) +
                                                         setCount * sizeof(DeviceSetEntry) +
                                                         memberCount * sizeof(DeviceInfo)));
    if (list == nullptr) {
        return nullptr;
    }
    list->SetCount = setCount;
    list->Sets = setCount == 0 ? nullptr : reinterpret_cast<DeviceSetEntry*>(list + 1);
    // Records start right after the last entry; with sets of 2 and 3 members, the second set's
    // Devices points at record 2.
    auto* next =
        reinterpret_cast<DeviceInfo*>(reinterpret_cast<DeviceSetEntry*>(list + 1) + setCount);
    for (uint32_t set = 0; set < setCount; ++set) {
        DeviceSetEntry& entry = list->Sets[set];
        entry.Devices = next;
        // The count goes in as the buffer's capacity, since GetDeviceSetInfo copies nothing when
        // it is too small.
        entry.DeviceCount = MemberCountOf(enumerator, set);
        enumerator.GetDeviceSetInfo(set, entry.Devices, &entry.DeviceCount);
        next += entry.DeviceCount;
    }
    return list;
}

void FreeDeviceSetListMemory(DeviceSetList* list) {
    std::free(list);
}

} // namespace FlatDeviceSet
