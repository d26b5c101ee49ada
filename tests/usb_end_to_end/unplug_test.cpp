// Pulling a receiver out below the K317 driver while the library streams from both of its
// channels: wideband DDC1 and the DDC2 stream beside it, with the audio chain behind.
#include "tests/usb_end_to_end/receiver_handle.h"
#include "tests/usb_end_to_end/stream_pacer.h"
#include "tests/usb_end_to_end/usb_stack.h"

#include <chrono>

namespace usb_end_to_end {
namespace {

using UnplugTest = UsbStackTest;

TEST_F(UnplugTest, EndsTheStreamsAndLeavesAHandleThatFailsClearlyAndCloses) {
    plug({});
    ReceiverHandle device(K317_FIRST_AVAILABLE_SERIAL);
    ASSERT_TRUE(device.IsOpen()) << device.OpenError();
    BlockCounter blocks;
    const DeviceCallbacks callbacks = {CountDdc1Block, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(SetCallbacks(*device, &callbacks, reinterpret_cast<DWORD_PTR>(&blocks)));
    ASSERT_TRUE(SetPower(*device, TRUE)) << GetLastError();
    ASSERT_TRUE(SetDDC1(*device, 19)) << GetLastError(); // 2,000,000 samples/s
    ASSERT_TRUE(StartDDC1(*device, 32768)) << GetLastError();
    ASSERT_TRUE(StartDDC2(*device, 2048)) << GetLastError();
    ASSERT_TRUE(StartAudio(*device, 1024)) << GetLastError();
    StreamPacer pacer(*clock, PeriodOf(32768, 2'000'000), blocks);
    ASSERT_TRUE(pacer.Steps(4));

    plugged(0).unplug();
    clock->advance(std::chrono::seconds(1)); // a receiver that was still there would stream on

    EXPECT_FALSE(IsDeviceConnected(*device));
    // The driver forgot the FPGA when the device went: what needs it is not ready.
    EXPECT_FALSE(SetDDC1Frequency(*device, 7'000'000));
    EXPECT_EQ(GetLastError(), 21u);
    EXPECT_TRUE(StopDDC1(*device)) << GetLastError(); // and DDC2 and the audio with it
    EXPECT_FALSE(StartDDC1(*device, 32768));
    EXPECT_EQ(GetLastError(), 21u);
    EXPECT_EQ(blocks.Count(), 4u);
    EXPECT_TRUE(device.Close()) << GetLastError();
    EXPECT_TRUE(plugged(0).waitRemoved(std::chrono::minutes(1)));
    EXPECT_EQ(GetDeviceList(nullptr, 0), 0u);
}

} // namespace
} // namespace usb_end_to_end
