// Requests from several threads on one device handle: none waits for another, the shared
// OVERLAPPED serves one at a time, and streams on both channels run on while other threads send
// requests and a third completes the reads.
#include "tests/engine_usb/usb_transport_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

uint32_t SequenceOf(const RecordingOwner::Block& block) {
    uint32_t first;
    std::memcpy(&first, block.Bytes.data(), sizeof first);
    return first >> 16;
}

TEST_F(UsbTransportTest, RequestWhileAnotherIsPendingCompletesOnItsOwn) {
    ASSERT_NE(OpenPowered(), nullptr);
    const size_t handles = k317test::OpenHandleCount();
    device->Hold(IoctlGetAdcStatus);
    std::atomic<bool> answered{false};
    uint16_t status = 0;
    std::thread first([&] {
        status = transport->GetADCStatus();
        answered = true;
    });
    ASSERT_TRUE(Eventually([&] { return device->HeldCount() == 1; }));

    // The held request has the shared OVERLAPPED (or its own); these get theirs and finish.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(transport->ArmSync(1), 0u);
        EXPECT_EQ(transport->GetCOMPortRxWaiting(), 5u);
    }
    EXPECT_FALSE(answered);

    device->Release(IoctlGetAdcStatus);
    first.join();
    EXPECT_EQ(status, 0x0C00);
    EXPECT_EQ(k317test::OpenHandleCount(), handles); // every private event closed
}

TEST_F(UsbTransportTest, StreamsRunOnWhileOtherThreadsSendRequests) {
    owner.KeepSamples = 1;
    std::atomic<uint32_t> delivered[2] = {0, 0};
    owner.Hook = [&](uint32_t channel, void*, uint32_t) { ++delivered[channel & 1]; };
    ASSERT_NE(OpenPowered(), nullptr);
    const size_t handles = k317test::OpenHandleCount();
    ASSERT_TRUE(transport->StartChannel(0, 22, 4096));
    ASSERT_TRUE(transport->StartChannel(1, 0, 100));
    ASSERT_EQ(transport->RunChannel(0), 0u);
    ASSERT_EQ(transport->RunChannel(1), 0u);

    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        while (pumping)
            if (device->CompleteReads(0, 1) + device->CompleteReads(1, 1) == 0)
                std::this_thread::yield();
    });
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> requesters;
    for (int t = 0; t < 4; ++t)
        requesters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const bool right =
                    t % 2 ? transport->GetADCStatus() == 0x0C00
                          : transport->GetCOMPortTxWaiting() == 7u && transport->ArmSync(1) == 0;
                wrongAnswers += !right;
            }
        });
    for (auto& thread : requesters)
        thread.join();
    // Stream threads run below normal priority: each channel is waited for on its own.
    ASSERT_TRUE(Eventually([&] { return delivered[0] >= 100 && delivered[1] >= 100; }));
    // Stopped while the pump still completes reads.
    EXPECT_TRUE(transport->StopChannel(0));
    EXPECT_TRUE(transport->StopChannel(1));
    pumping = false;
    pump.join();

    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(device->PendingReads(0) + device->PendingReads(1), 0u);
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    uint32_t next[2] = {0, 0};
    for (const auto& block : owner.TakeBlocks()) {
        ASSERT_LT(block.Channel, 2u);
        EXPECT_EQ(SequenceOf(block), next[block.Channel]++) << "channel " << block.Channel;
    }
    EXPECT_GE(next[0], 100u);
    EXPECT_GE(next[1], 100u);
}

} // namespace
