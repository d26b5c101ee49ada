// The driver's plug-and-play state machine as the system drives it: requests held while the
// device is not ready and drained when it is, queries that wait for the requests in progress,
// surprise removal and the removal that waits for the last handle.
#include "lifecycle_support.h"

#include <k317usb_receiver.h>

#include <algorithm>

namespace k317driver_test {
namespace {

using namespace std::chrono_literals;

class DriverPnp : public LifecycleFixture {
protected:
    bool driverPoolLeft() const {
        const auto blocks = k317kernel::OutstandingPool(driver_);
        return std::any_of(blocks.begin(), blocks.end(),
                           [](const k317kernel::PoolBlock& b) { return b.tag == "713K"; });
    }
};

TEST_F(DriverPnp, StartEnablesTheInterfaceAndTheStackToleratesSurpriseRemoval) {
    const std::string path = plug();
    EXPECT_EQ(node().plugStatus(), kStatusSuccess);
    EXPECT_TRUE(node().surpriseRemovalOk()); // the bus below says no; the driver says yes again
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD0);
    HANDLE device = open(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    uint32_t version = 0;
    EXPECT_EQ(request(device, IoctlGetDriverVersion, nullptr, 0, &version, 4).Error, 0u);
    EXPECT_EQ(version, 1u);
}

TEST_F(DriverPnp, RequestHeldWhileStoppedCompletesAtStartAndOneCancelledWhileHeldEnds) {
    const std::string path = plug();
    ASSERT_EQ(node().stop(), kStatusSuccess);
    HANDLE device = open(path); // the interface stays enabled while stopped
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    uint32_t version = 0;
    PendingRequest held(device, IoctlGetDriverVersion, nullptr, 0, &version, 4);
    EXPECT_TRUE(held.running());

    // CancelIo cancels the requests of its own thread only.
    std::async(std::launch::async, [&] {
        uint32_t other = 0;
        PendingRequest cancelled(device, IoctlGetDriverVersion, nullptr, 0, &other, 4);
        EXPECT_TRUE(cancelled.running());
        EXPECT_TRUE(CancelIo(device));
        EXPECT_EQ(cancelled.wait().Error, kErrorCancelled);
    }).get();
    EXPECT_TRUE(held.running());

    ASSERT_EQ(node().start(), kStatusSuccess);
    const Outcome drained = held.wait();
    EXPECT_EQ(drained.Error, 0u);
    EXPECT_EQ(drained.Bytes, 4u);
    EXPECT_EQ(version, 1u);
}

TEST_F(DriverPnp, QueryStopWithAHandleOpenIsBusyAndTheDeviceKeepsWorking) {
    const std::string path = plug();
    HANDLE device = open(path);
    EXPECT_EQ(node().stop(), kStatusDeviceBusy); // the query fails, the cancel follows
    uint32_t version = 0;
    PendingRequest passed(device, IoctlGetDriverVersion, nullptr, 0, &version, 4);
    EXPECT_FALSE(passed.running());
    EXPECT_EQ(passed.wait().Error, 0u);
    close(device);
    EXPECT_EQ(receiver().statusBytes().back(), 0xA8); // the close of a working device
    EXPECT_EQ(node().stop(), kStatusSuccess);
}

TEST_F(DriverPnp, QueryRemoveWithAHandleOpenSucceedsAndHoldsUntilCancelled) {
    HANDLE device = open(plug());
    ASSERT_EQ(node().sendPnp(pnp::QueryRemove), kStatusSuccess);
    uint32_t version = 0;
    PendingRequest held(device, IoctlGetDriverVersion, nullptr, 0, &version, 4);
    EXPECT_TRUE(held.running());
    uint32_t connected = 0;
    EXPECT_EQ(request(device, IoctlIsConnected, nullptr, 0, &connected, 4).Error, 0u);
    EXPECT_EQ(connected, 1u); // answered before any queue

    ASSERT_EQ(node().sendPnp(pnp::CancelRemove), kStatusSuccess);
    EXPECT_EQ(held.wait().Error, 0u);
    EXPECT_EQ(version, 1u);
    EXPECT_FALSE(PendingRequest(device, IoctlGetDriverVersion, nullptr, 0, &version, 4).running());
}

TEST_F(DriverPnp, QueryRemoveWaitsForTheRequestInProgress) {
    HANDLE device = open(plug());
    auto calibration = requestInProgress(device);
    const size_t baseline = k317kernel::BlockedWaiters();
    auto query = onSystemThread([&] { return node().sendPnp(pnp::QueryRemove); });
    ASSERT_TRUE(WaitForBlockedWaiters(baseline, 1)); // the query waits for the request
    EXPECT_FALSE(done(query));

    kernelClock_.advance(6s); // the vendor request times out
    EXPECT_EQ(calibration.get().Error, kErrorIoTimeout);
    EXPECT_EQ(query.get(), kStatusSuccess);
    EXPECT_EQ(node().sendPnp(pnp::CancelRemove), kStatusSuccess);
}

// A sample read in flight is a request in progress: its transfer counts until it ends. The
// reads sent after the query are held, so the query ends once the transfers in flight do.
TEST_F(DriverPnp, QueryRemoveWaitsForTheSampleReadInFlightAndHoldsTheNext) {
    auto samples = std::make_shared<k317usb::ManualClock>();
    HANDLE device = openLoaded(plug({}, samples));
    startChannel(device, 1);
    std::vector<uint8_t> first(16384), second(16384);
    PendingRequest inFlight(device, IoctlReadChannel1, nullptr, 0, first.data(),
                            DWORD(first.size()));
    ASSERT_TRUE(inFlight.running());
    const size_t baseline = k317kernel::BlockedWaiters();
    auto query = onSystemThread([&] { return node().sendPnp(pnp::QueryRemove); });
    ASSERT_TRUE(WaitForBlockedWaiters(baseline, 1));
    PendingRequest next(device, IoctlReadChannel1, nullptr, 0, second.data(), DWORD(second.size()));
    EXPECT_FALSE(done(query));

    samples->advance(1s);
    EXPECT_EQ(inFlight.wait().Bytes, first.size());
    EXPECT_EQ(query.get(), kStatusSuccess);
    samples->advance(1s);
    EXPECT_TRUE(next.running()); // held: never reached the bus

    ASSERT_EQ(node().sendPnp(pnp::CancelRemove), kStatusSuccess);
    samples->advance(1s);
    EXPECT_EQ(next.wait().Bytes, second.size());
}

// The drain hands a held sample read to the device, where it pends for its samples; the
// requests held behind it are drained all the same.
TEST_F(DriverPnp, DrainGoesOnPastARequestThatPendsForItsTransfer) {
    auto samples = std::make_shared<k317usb::ManualClock>();
    HANDLE device = openLoaded(plug({}, samples));
    startChannel(device, 1);
    ASSERT_EQ(node().sendPnp(pnp::QueryRemove), kStatusSuccess);
    std::vector<uint8_t> buffer(16384);
    PendingRequest read(device, IoctlReadChannel1, nullptr, 0, buffer.data(), DWORD(buffer.size()));
    uint32_t version = 0;
    PendingRequest behind(device, IoctlGetDriverVersion, nullptr, 0, &version, 4);
    ASSERT_TRUE(read.running());
    ASSERT_TRUE(behind.running());

    ASSERT_EQ(node().sendPnp(pnp::CancelRemove), kStatusSuccess);
    ASSERT_FALSE(behind.running());
    EXPECT_EQ(behind.wait().Error, 0u);
    EXPECT_EQ(version, 1u);
    EXPECT_TRUE(read.running());
    samples->advance(1s);
    EXPECT_EQ(read.wait().Bytes, buffer.size());
}

TEST_F(DriverPnp, SurpriseRemovalFailsEveryHeldRequestAndReportsDisconnected) {
    HANDLE device = openLoaded(plug());
    startChannel(device, 0);
    std::vector<uint8_t> buffer(16384);
    ASSERT_EQ(node().sendPnp(pnp::QueryRemove), kStatusSuccess);
    uint32_t version = 0;
    const StartParams start = startParams(1);
    PendingRequest heldVersion(device, IoctlGetDriverVersion, nullptr, 0, &version, 4);
    PendingRequest heldSetup(device, IoctlSetupChannel1, &start, sizeof start);
    PendingRequest heldRead(device, IoctlReadChannel0, nullptr, 0, buffer.data(),
                            DWORD(buffer.size()));

    plugged().unplug();
    EXPECT_EQ(heldVersion.wait().Error, kErrorNoSuchDevice);
    EXPECT_EQ(heldSetup.wait().Error, kErrorNoSuchDevice);
    EXPECT_EQ(heldRead.wait().Error, kErrorNoSuchDevice);
    uint32_t connected = 1;
    EXPECT_EQ(request(device, IoctlIsConnected, nullptr, 0, &connected, 4).Error, 0u);
    EXPECT_EQ(connected, 0u);

    close(device); // the removal follows the last close
    EXPECT_TRUE(plugged().waitRemoved(20s));
    EXPECT_FALSE(driverPoolLeft());
}

TEST_F(DriverPnp, RemoveWaitsForTheLastHandleAndAnswersDeletePendingMeanwhile) {
    HANDLE device = open(plug());
    const size_t baseline = k317kernel::BlockedWaiters();
    auto removal = onSystemThread([&] { return node().remove(); });
    ASSERT_TRUE(WaitForBlockedWaiters(baseline, 1)); // the remove request waits for the close
    EXPECT_FALSE(done(removal));

    uint32_t version = 0;
    EXPECT_EQ(request(device, IoctlGetDriverVersion, nullptr, 0, &version, 4).Error,
              kErrorNoSuchDevice);
    EXPECT_EQ(node().sendPnp(pnp::QueryCapabilities), kStatusDeletePending);
    EXPECT_EQ(node().setSystemPower(kSystemSleeping3), kStatusDeletePending);
    EXPECT_FALSE(done(removal));

    close(device);
    EXPECT_EQ(removal.get(), kStatusSuccess);
    EXPECT_TRUE(node().waitRemoved(0s));
    EXPECT_FALSE(driverPoolLeft());
}

} // namespace
} // namespace k317driver_test
