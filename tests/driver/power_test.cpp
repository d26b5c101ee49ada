// System sleep and wake as the power manager sends them: the device is deactivated and reported
// in D3 before sleep, reconfigured and reported in D0 on wake, and the handle's gates are closed
// until it is opened again.
#include "lifecycle_support.h"

#include <k317usb_receiver.h>

#include <atomic>

namespace k317driver_test {
namespace {

using namespace std::chrono_literals;

class DriverPower : public LifecycleFixture, public testing::WithParamInterface<int> {};

TEST_P(DriverPower, SleepWithStreamsRunningStopsBothChannelsAndWakeLeavesTheGatesClosed) {
    auto samples = std::make_shared<k317usb::ManualClock>();
    const std::string path = plug({}, samples);
    HANDLE device = openLoaded(path);
    startChannel(device, 0);
    startChannel(device, 1);
    std::vector<uint8_t> buffer0(16384), buffer1(16384);
    PendingRequest read0(device, IoctlReadChannel0, nullptr, 0, buffer0.data(),
                         DWORD(buffer0.size()));
    PendingRequest read1(device, IoctlReadChannel1, nullptr, 0, buffer1.data(),
                         DWORD(buffer1.size()));
    ASSERT_TRUE(read0.running());
    ASSERT_TRUE(read1.running());

    const size_t statusBytesBefore = receiver().statusBytes().size();
    ASSERT_EQ(node().setSystemPower(GetParam()), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD3);
    EXPECT_EQ(receiver().statusBytes().size(), statusBytesBefore); // deactivated silently
    for (PendingRequest* read : {&read0, &read1}) {
        const Outcome aborted = read->wait();
        EXPECT_EQ(aborted.Error, kErrorCancelled);
        EXPECT_EQ(aborted.Bytes, 0u);
    }
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, buffer1.data(), 512).Error,
              kErrorUnsuccessful); // no longer armed
    uint16_t word = 0;
    EXPECT_EQ(request(device, IoctlReadRegister3, nullptr, 0, &word, 2).Error, kErrorPowerState);

    ASSERT_EQ(node().setSystemPower(kSystemWorking), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD0);
    const std::vector<uint8_t> status = receiver().statusBytes();
    ASSERT_EQ(status.size(), statusBytesBefore + 1);
    EXPECT_EQ(status.back(), 0xA0); // open, not active

    const std::vector<uint8_t> image = fpgaImage();
    EXPECT_EQ(request(device, IoctlLoadFpga, nullptr, 0, const_cast<uint8_t*>(image.data()),
                      DWORD(image.size()))
                  .Error,
              kErrorPowerState);
    const StartParams start = startParams(0);
    EXPECT_EQ(request(device, IoctlSetupChannel0, &start, sizeof start).Error, kErrorPowerState);
    EXPECT_EQ(request(device, IoctlRunChannel0).Error, kErrorPowerState);
    EXPECT_EQ(request(device, IoctlReadRegister3, nullptr, 0, &word, 2).Error, kErrorPowerState);

    // Opened again, the receiver works as before the sleep.
    close(device);
    device = openLoaded(path);
    startChannel(device, 0);
    PendingRequest again(device, IoctlReadChannel0, nullptr, 0, buffer0.data(),
                         DWORD(buffer0.size()));
    samples->advance(1s);
    EXPECT_EQ(again.wait().Bytes, buffer0.size());
}

INSTANTIATE_TEST_SUITE_P(DeepStates, DriverPower,
                         testing::Values(kSystemSleeping3, kSystemHibernate));

class DriverWake : public LifecycleFixture {};

// Selecting the configuration again clears what the device kept from before: here a halted
// register pipe.
TEST_F(DriverWake, WakeSelectsTheConfigurationAgain) {
    HANDLE device = open(plug());
    ASSERT_EQ(node().setSystemPower(kSystemSleeping3), kStatusSuccess);
    receiver().haltEndpoint(0x01);
    EXPECT_EQ(request(device, IoctlInitAdc).Error, kErrorUnsuccessful);
    ASSERT_EQ(node().setSystemPower(kSystemWorking), kStatusSuccess);
    EXPECT_EQ(request(device, IoctlInitAdc).Error, 0u);
}

// The power path takes its turn at the device mutex behind a hardware operation in progress.
TEST_F(DriverWake, SleepWaitsForTheHardwareOperationInProgress) {
    HANDLE device = open(plug());
    auto calibration = requestInProgress(device);
    const size_t baseline = k317kernel::BlockedWaiters();
    auto sleep = onSystemThread([&] { return node().setSystemPower(kSystemSleeping3); });
    ASSERT_TRUE(WaitForBlockedWaiters(baseline, 1)); // the sleep waits for the device mutex
    EXPECT_FALSE(done(sleep));
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD0);

    kernelClock_.advance(6s);
    EXPECT_EQ(calibration.get().Error, kErrorIoTimeout);
    EXPECT_EQ(sleep.get(), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD3);
}

// Nothing waits across a sleep: a raw read is ended with it, and the wake, which reselects
// the configuration once no transfer is in flight, does not wait for it.
TEST_F(DriverWake, ARawReadPendingAtSleepEndsAndDoesNotHoldUpTheWake) {
    HANDLE device = open(plug());
    std::vector<uint8_t> buffer(64);
    PendingRequest raw(device, IoctlReadPipe2, nullptr, 0, buffer.data(), DWORD(buffer.size()));
    ASSERT_TRUE(raw.running());
    ASSERT_EQ(node().setSystemPower(kSystemSleeping3), kStatusSuccess);
    EXPECT_EQ(raw.wait().Error, kErrorCancelled);
    EXPECT_EQ(node().setSystemPower(kSystemWorking), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD0);
}

TEST_F(DriverWake, WithNoHandleOpenSleepAndWakeReportTheDeviceStates) {
    plug();
    const size_t statusBytes = receiver().statusBytes().size();
    ASSERT_EQ(node().setSystemPower(kSystemWorking), kStatusSuccess);
    EXPECT_EQ(receiver().statusBytes().size(), statusBytes); // already working: no reconfiguring
    ASSERT_EQ(node().setSystemPower(kSystemSleeping3), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD3);
    ASSERT_EQ(node().setSystemPower(kSystemWorking), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD0);
    EXPECT_EQ(receiver().statusBytes().back(), 0xA8); // no handle open
}

// The device request of a wake cannot be issued: the wake fails with that status, the device
// stays in D3 and nothing is left behind (the removal at the end waits for every count).
TEST_F(DriverWake, AWakeWhoseDeviceRequestCannotBeIssuedFailsAndLeavesNothing) {
    plug();
    ASSERT_EQ(node().setSystemPower(kSystemSleeping3), kStatusSuccess);
    struct Failure {
        const char* tag;
        size_t bytes; // 0: any size
        int which;    // the n-th allocation of that kind fails
    };
    // The context of the device request; the device request itself (the wake's own request
    // is the first IRP).
    for (const Failure failure : {Failure{"713K", 16, 1}, Failure{"Irp ", 0, 2}}) {
        SCOPED_TRACE(failure.tag);
        auto seen = std::make_shared<std::atomic<int>>(0);
        k317kernel::SetPoolFailure([failure, seen](const std::string& tag, size_t bytes) {
            return tag == failure.tag && (!failure.bytes || bytes == failure.bytes) &&
                   ++*seen == failure.which;
        });
        EXPECT_EQ(node().setSystemPower(kSystemWorking), kStatusInsufficientResources);
        k317kernel::SetPoolFailure({});
        EXPECT_EQ(node().reportedDevicePower(), kDeviceD3);
    }
    ASSERT_EQ(node().setSystemPower(kSystemWorking), kStatusSuccess);
    EXPECT_EQ(node().reportedDevicePower(), kDeviceD0);
    EXPECT_EQ(node().remove(), kStatusSuccess);
    EXPECT_TRUE(k317kernel::OutstandingPool(driver_).empty());
}

} // namespace
} // namespace k317driver_test
