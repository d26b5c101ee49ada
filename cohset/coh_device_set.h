#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cohset/coh_device.h"
#include "cohset/ddc1_join.h"
#include "cohset/device_set_operation_macros.h"
#include "cohset/receiver_factory.h"
#include "engine/device/callback_scope.h"
#include "engine/device/reader_writer_lock.h"
#include "include/K317API.h"

// A coherent set: receivers that share a synchronisation line, run as one instrument. It owns
// its members, opens them together, powers them in parallel, forwards per-member operations,
// and applies the changes that must take effect on all members at one instant by arming the
// line on every member, applying the change on each and firing the line from member 0. Their
// DDC1 blocks meet in a join that calls the set's callback once per block period.
//
// Open, Close, SetPower, StartDDC1 and StopDDC1 are for one thread at a time; the other
// operations may run on any thread meanwhile. The member array is held shared by every
// operation and exclusive only while Open or Close puts it in place or takes it away, so an
// operation never reaches a member that is being destroyed.
class CCohDeviceSet : public ICohK317DeviceSet {
public:
    static constexpr uint32_t kMaxRequestedMembers = 16;

    explicit CCohDeviceSet(const CohReceiverFactory& receivers = CohReceiverFactory::Default());
    virtual ~CCohDeviceSet();
    CCohDeviceSet(const CCohDeviceSet&) = delete;
    CCohDeviceSet& operator=(const CCohDeviceSet&) = delete;

    // ---- ICohK317DeviceSet, in slot order ----
    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    BOOL WINAPI Open(const DeviceInfo* Records, uint32_t Count) override;
    BOOL WINAPI Close() override;
    BOOL WINAPI IsOpen() override;
    BOOL WINAPI GetDeviceCount(uint32_t* Count) override;
    BOOL WINAPI IsDeviceConnected() override;
    BOOL WINAPI SetCallback(ICohK317DeviceSetCallback* Callback) override;
    ICohK317DeviceSetCallback* WINAPI GetCallback() override;
    BOOL WINAPI GetDeviceInfo(uint32_t DeviceIndex, void* Buffer) override;
    BOOL WINAPI GetDeviceInfos(void* Buffer, uint32_t* Count) override;
    BOOL WINAPI SetPower(BOOL Power) override;
    BOOL WINAPI GetPower(BOOL* Power) override;
    BOOL WINAPI SetInverted(BOOL Inverted) override;
    BOOL WINAPI GetInverted(BOOL* Inverted) override;
    BOOL WINAPI GetDDCInfo(uint32_t Type, DDCInfo* Info) override;
    BOOL WINAPI GetDDC1Count(uint32_t* Count) override;
    BOOL WINAPI SetDDC1(uint32_t Type) override;
    BOOL WINAPI GetDDC1(uint32_t* Type, DDCInfo* Info) override;
    BOOL WINAPI StartDDC1(uint32_t SamplesPerBuffer) override;
    BOOL WINAPI StopDDC1() override;
    BOOL WINAPI SetDDC1Frequency(uint32_t Frequency) override;
    BOOL WINAPI GetDDC1Frequency(uint32_t* Frequency) override;
    BOOL WINAPI SetDDC1Phase(uint32_t DeviceIndex, double Phase) override;
    BOOL WINAPI GetDDC1Phase(uint32_t DeviceIndex, double* Phase) override;
    BOOL WINAPI GetDDC2(uint32_t* Type, DDCInfo* Info) override;
#define K317_SET_OPERATION(Name, params, args)
#define K317_SET_MEMBER_OPERATION(Name, params, args)                                              \
    BOOL WINAPI Name(K317_WITH_DEVICE_INDEX params) override;
#include "cohset/device_set_operations.inc"
#undef K317_SET_OPERATION
#undef K317_SET_MEMBER_OPERATION

    // ---- Entries of the members' stream threads ----
    // Member `index`'s DDC1 block: one cycle of the join, whose last thread calls the callback.
    void JoinDDC1Block(uint32_t index, void* buffer, uint32_t sampleCount, uint32_t bitsPerSample);
    // Calls `call`(callback, set) with the set's callback, if one is set, holding it shared.
    template <class Call>
    void Deliver(Call call);

private:
    using Members = std::vector<std::unique_ptr<CCohDevice>>;

    // 170 and true when called from one of this set's own callbacks, which the operation
    // would have to wait for.
    bool RefuseFromOwnCallback() const;

    // ---- Operation patterns (each holds the member array shared) ----
    // Member `index`: 6 without members, 87 out of range, else `op`(member)'s result.
    template <class Op>
    BOOL ForMember(uint32_t index, Op op);
    // Member 0's result.
    template <class Op>
    BOOL ForMember0(Op op);
    // Every member in order, stopping at the first failure.
    template <class Op>
    BOOL ForEachMember(Op op);
    // Armed on every member, applied on every member, fired from member 0; always succeeds.
    template <class Op>
    BOOL ForEachMemberSynced(Op op);

    // ---- Open and close ----
    // Each fills `members` with open members, or returns the error that stopped it.
    DWORD OpenSimulated(uint32_t count, Members& members) const;
    DWORD OpenRecords(const DeviceInfo* records, uint32_t count, Members& members) const;
    DWORD OpenFirstFoundSet(Members& members) const;
    DWORD CreateMembers(uint32_t count, Members& members) const;
    static DWORD OpenEach(Members& members, const DeviceInfo* records);
    void Install(Members& members);
    void CloseMembers();

    // ---- Power ----
    BOOL PowerOn();
    void PowerOff();

    // ---- Coherent DDC1 ----
    // Stops a start that failed: everything is stopped again and `error` reported.
    BOOL AbandonDDC1Start(DWORD error);
    void StopMembersDDC1();

    const CohReceiverFactory& m_receivers;
    std::atomic<ULONG> m_refCount{1};
    std::atomic<uint32_t> m_memberCount{0};
    Members m_members;
    ReaderWriterLock m_membersLock;
    std::atomic<ICohK317DeviceSetCallback*> m_callback{nullptr};
    ReaderWriterLock m_lock; // exclusive while m_callback is replaced, shared while it is called
    std::atomic<BOOL> m_power{FALSE};
    std::atomic<bool> m_ddc1Running{false};
    DDC1Join m_join;
};

template <class Call>
void CCohDeviceSet::Deliver(Call call) {
    AutoLock hold(&m_lock);
    ICohK317DeviceSetCallback* callback = m_callback.load(std::memory_order_relaxed);
    if (callback != nullptr) {
        CallbackScope scope(this);
        call(callback, this);
    }
}
