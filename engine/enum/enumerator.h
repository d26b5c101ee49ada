#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "include/K317API.h"

// The receivers that are present and free, as of the last enumeration: each present interface
// of the receiver's class that opens exclusively, runs the expected driver version and answers
// the identity request. A new enumerator has already enumerated once. Not safe against
// concurrent Enumerate calls on one object.
class CEnumerator : public IK317DeviceEnumerator {
public:
    CEnumerator();
    virtual ~CEnumerator() = default;
    CEnumerator(const CEnumerator&) = delete;
    CEnumerator& operator=(const CEnumerator&) = delete;

    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    BOOL WINAPI Enumerate() override;
    uint32_t WINAPI GetCount() override;
    BOOL WINAPI GetDeviceInfo(uint32_t Index, void* Buffer, uint32_t Size) override;

private:
    std::atomic<ULONG> m_refCount{1};
    std::vector<DeviceInfo> m_records;
};

// Whether at least one interface of the receiver's class is present with a readable path.
// Opens nothing and takes no mutex.
bool IsReceiverPresent();
