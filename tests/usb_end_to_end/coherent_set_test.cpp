// A coherent set of two receivers that share a synchronisation line below the K317 driver:
// discovery finds them by firing the line through the driver, and one trigger starts both DDC1
// streams at the same ADC sample, so that receivers fed the same antenna signal deliver the same
// samples block for block.
#include "tests/usb_end_to_end/block_counter.h"
#include "tests/usb_end_to_end/factory_objects.h"
#include "tests/usb_end_to_end/usb_stack.h"

#include <K317API.h>
#include <k317usb_sync_line.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace usb_end_to_end {
namespace {

constexpr uint32_t kBlock = 2048; // type 0: whole 16 KiB reads

// Compares the members' blocks of every cycle, on the thread of the member that came last.
class CycleCheck : public ICohK317DeviceSetCallback {
public:
    void WINAPI DDC1StreamCallback(ICohK317DeviceSet*, uint32_t count, void** buffers,
                                   uint32_t samples, uint32_t bits) override {
        {
            std::lock_guard lock(mutex_);
            const size_t bytes = size_t{samples} * 2 * bits / 8;
            if (count != 2 || samples != kBlock || bits != 32)
                ++faults_;
            else if (std::memcmp(buffers[0], buffers[1], bytes) != 0)
                ++faults_;
            else if (first_.empty())
                first_.assign(static_cast<const uint8_t*>(buffers[0]),
                              static_cast<const uint8_t*>(buffers[0]) + bytes);
        }
        Cycles.Add();
    }
    void WINAPI DDC2StreamCallback(ICohK317DeviceSet*, uint32_t, float*, uint32_t) override {}
    void WINAPI DDC2PreprocessedStreamCallback(ICohK317DeviceSet*, uint32_t, float*, uint32_t,
                                               float, float) override {}
    void WINAPI AudioStreamCallback(ICohK317DeviceSet*, uint32_t, uint32_t, float*,
                                    uint32_t) override {}

    // Cycles whose members' blocks differ or are not the blocks started.
    uint32_t Faults() const {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    bool FirstBlockCarriesSignal() const {
        std::lock_guard lock(mutex_);
        return std::any_of(first_.begin(), first_.end(), [](uint8_t b) { return b != 0; });
    }
    BlockCounter Cycles;

private:
    mutable std::mutex mutex_;
    uint32_t faults_ = 0;
    std::vector<uint8_t> first_;
};

using CoherentSetTest = UsbStackTest;

TEST_F(CoherentSetTest, OneTriggerStartsBothMembersOnTheSameSample) {
    const auto line = std::make_shared<k317usb::SyncLine>();
    const std::pair<const char*, std::shared_ptr<k317usb::SyncLine>> receivers[] = {
        {"K317A001", line}, {"K317U002", nullptr}, {"K317B003", line}};
    for (const auto& [serial, receiverLine] : receivers) {
        k317usb::ReceiverConfig config;
        config.SerialNumber = serial;
        config.Line = receiverLine;
        // The real clock: without the trigger, two runs would start at different ADC samples.
        plug(config, k317usb::RealClock());
    }

    auto sets = Create<ICohK317DeviceSetEnumerator>(K317_IID_COH_DEVICE_SET_ENUMERATOR);
    ASSERT_EQ(sets->GetCount(), 1u); // the receiver on no line is in no set
    DeviceInfo members[2];
    uint32_t count = 2;
    ASSERT_TRUE(sets->GetDeviceSetInfo(0, members, &count)) << GetLastError();
    EXPECT_STREQ(members[0].SerialNumber, "K317A001");
    EXPECT_STREQ(members[1].SerialNumber, "K317B003");

    CycleCheck check; // outlives the set
    auto set = Create<ICohK317DeviceSet>(K317_IID_COH_DEVICE_SET);
    set->SetCallback(&check);
    ASSERT_TRUE(set->Open(members, 2)) << GetLastError();
    ASSERT_TRUE(set->SetPower(TRUE)) << GetLastError();
    ASSERT_TRUE(set->SetDDC1Frequency(10'000'000)) << GetLastError();
    ASSERT_TRUE(set->StartDDC1(kBlock)) << GetLastError();
    const bool cycled = check.Cycles.WaitFor(5);
    EXPECT_TRUE(set->StopDDC1()) << GetLastError();
    EXPECT_TRUE(set->Close());

    ASSERT_TRUE(cycled);
    EXPECT_EQ(check.Faults(), 0u);
    EXPECT_TRUE(check.FirstBlockCarriesSignal());
}

} // namespace
} // namespace usb_end_to_end
