#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "cohset/receiver_factory.h"
#include "include/K317API.h"

// Finds out by experiment which receivers share a synchronisation line. Every receiver present
// and free is opened and powered, and the line armed on all of them; then the first receiver
// not yet placed fires the line and every receiver not yet placed is asked whether it saw the
// trigger, until each has been tried. Those that saw one firing form a set, the one that fired
// first. A new enumerator has already enumerated once. One thread at a time may use it.
class CCohEnumerator : public ICohK317DeviceSetEnumerator {
public:
    explicit CCohEnumerator(const CohReceiverFactory& receivers = CohReceiverFactory::Default());
    virtual ~CCohEnumerator() = default;
    CCohEnumerator(const CCohEnumerator&) = delete;
    CCohEnumerator& operator=(const CCohEnumerator&) = delete;

    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    BOOL WINAPI Enumerate() override;
    uint32_t WINAPI GetCount() override;
    BOOL WINAPI GetDeviceSetInfo(uint32_t SetIndex, void* Buffer, uint32_t* Count) override;

private:
    const CohReceiverFactory& m_receivers;
    std::atomic<ULONG> m_refCount{1};
    // The sets of the last enumeration in the order found, each its members' records in
    // member order.
    std::vector<std::vector<DeviceInfo>> m_sets;
};
