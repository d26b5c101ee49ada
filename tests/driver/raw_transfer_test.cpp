// Raw pipe transfers that the USB stack refuses at once: the pipe is reset unless the transfer
// was cancelled or the device is gone.
#include "driver_fixture.h"
#include "recording_bus.h"

namespace k317driver_test {
namespace {

class RawTransfer : public DriverFixture {
protected:
    void TearDown() override {
        bus_.reset();
        DriverFixture::TearDown();
    }
    std::unique_ptr<RecordingBus> bus_;
};

TEST_F(RawTransfer, ImmediateFailureResetsThePipeUnlessCancelledOrGone) {
    struct Case {
        BulkOutcome Bus;
        Outcome Ended;
        int Resets;
    } cases[] = {
        {BulkOutcome::Success, {0, 512}, 0},
        {BulkOutcome::Stall, {31, 0}, 1},
        {BulkOutcome::Cancelled, {995, 0}, 0},
        {BulkOutcome::DeviceGone, {1167, 0}, 0},
    };
    bus_ = RecordingBus::plug(driver_);
    HANDLE device = open(bus_->interfacePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buffer(512);
    for (const Case& c : cases) {
        for (DWORD code : {IoctlReadPipeOf(1), IoctlWritePipeOf(2)}) {
            SCOPED_TRACE(testing::Message() << int(c.Bus) << " " << std::hex << code);
            bus_->endBulkTransfers(c.Bus);
            const int before = bus_->pipeResets();
            EXPECT_EQ(request(device, code, nullptr, 0, buffer.data(), 512), c.Ended);
            EXPECT_EQ(bus_->pipeResets() - before, c.Resets);
        }
    }
    close(device);
    EXPECT_EQ(driverBlocks(), 0u);
}

} // namespace
} // namespace k317driver_test
