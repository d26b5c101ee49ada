// The stack below the library for end-to-end tests: the K317 driver loaded into the kernel
// stand-in and simulated receivers plugged into the USB bus below it, by default all on one
// manual clock, so that the receivers make samples only when a test moves time on.
#pragma once

#include <k317kernel_test.h>
#include <k317usb_bus.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" k317kernel::NtStatus DriverEntry(_DRIVER_OBJECT* driver, _UNICODE_STRING* registry);

namespace usb_end_to_end {

class UsbStackTest : public testing::Test {
protected:
    void SetUp() override {
        k317kernel::NtStatus status = -1;
        driver_ = k317kernel::LoadDriver(DriverEntry, "K317", &status);
        ASSERT_NE(driver_, nullptr) << "DriverEntry: " << status;
    }
    // Every receiver handle of the test is closed by now: unplugging waits for that.
    void TearDown() override {
        receivers_.clear();
        if (driver_ != nullptr)
            k317kernel::UnloadDriver(driver_);
    }

    k317usb::SimulatedReceiver& plug(k317usb::ReceiverConfig config,
                                     std::shared_ptr<k317usb::Clock> receiverClock = nullptr) {
        receivers_.push_back(std::make_unique<k317usb::PluggedReceiver>(
            driver_, std::move(config), receiverClock ? receiverClock : clock));
        EXPECT_EQ(receivers_.back()->plugStatus(), 0);
        return receivers_.back()->receiver();
    }
    k317usb::PluggedReceiver& plugged(size_t i) { return *receivers_.at(i); }

    const std::shared_ptr<k317usb::ManualClock> clock = std::make_shared<k317usb::ManualClock>();

private:
    _DRIVER_OBJECT* driver_ = nullptr;
    std::vector<std::unique_ptr<k317usb::PluggedReceiver>> receivers_;
};

} // namespace usb_end_to_end
