// The hardware stream of the USB transport: buffers and the channel's start block, the read
// loop with reads completed from another thread, retuning while the channel runs, the stop with
// reads outstanding, and the failures of start and read.
#include "engine/device/ddc_type_table.h"
#include "engine/transport/start_params.h"
#include "tests/engine_usb/usb_transport_fixture.h"

#include <vector>

namespace {

constexpr uint32_t kMHz = 1000000;

uint32_t SequenceOf(const RecordingOwner::Block& block) {
    uint32_t first;
    std::memcpy(&first, block.Bytes.data(), sizeof first);
    return first >> 16;
}

std::vector<unsigned char> Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

std::vector<unsigned char> Word(uint32_t value) {
    return Bytes(&value, sizeof value);
}

class UsbStreamTest : public UsbTransportTest {
protected:
    UsbStreamTest() { owner.KeepSamples = 1; }
    size_t Count(DWORD code) {
        const auto codes = device->Codes();
        return std::count(codes.begin(), codes.end(), code);
    }
};

TEST_F(UsbStreamTest, StartProgramsTheChannelAndQueuesAboutHalfASecondOfReads) {
    struct Case {
        uint32_t Channel, Type, Samples;
        DWORD BufferBytes;
        size_t Reads;
    };
    const Case cases[] = {
        {1, 0, 1, 16384, 32},      // the smallest buffer; 12,500 blocks capped at 32
        {1, 0, 100, 16384, 32},    // 800 bytes rounded up
        {1, 0, 12500, 114688, 2},  // 100,000 bytes; one block a half second, raised to 2
        {0, 22, 65536, 262144, 30} // 16-bit samples; 2,000,000 / 65,536
    };
    ASSERT_NE(OpenPowered(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.Type << ", " << c.Samples << " samples");
        device->ClearLog();
        ASSERT_TRUE(transport->SetDDCFrequency(c.Channel, 10 * kMHz));
        ASSERT_TRUE(transport->SetDDCPhase(c.Channel, 90.0));
        EXPECT_TRUE(device->Codes().empty()); // only stored while the channel is stopped
        ASSERT_TRUE(transport->StartChannel(c.Channel, c.Type, c.Samples)) << GetLastError();

        StartParams expected;
        ASSERT_TRUE(BuildStartParams(c.Channel, c.Type, DDCTypeTable[c.Type].BitsPerSample,
                                     0xE6666667, 0x40000000, expected));
        EXPECT_EQ(device->Inputs(IoctlForChannel(IoctlSetupChannel1, c.Channel)),
                  InputList{Bytes(&expected, sizeof expected)});
        // The reads are queued before the start returns, so that a run finds them in place.
        EXPECT_EQ(device->PendingReads(c.Channel), c.Reads);
        EXPECT_EQ(device->ReadLengths(c.Channel), std::vector<DWORD>(c.Reads, c.BufferBytes));
        EXPECT_EQ(transport->RunChannel(c.Channel), 0u);
        EXPECT_EQ(device->Codes().back(), IoctlForChannel(IoctlRunChannel1, c.Channel));
        ASSERT_TRUE(transport->StopChannel(c.Channel));
    }
    EXPECT_EQ(owner.BlockCount(), 0u);
}

TEST_F(UsbStreamTest, BlocksArriveInTheOrderTheirReadsWereQueued) {
    ASSERT_NE(OpenPowered(), nullptr);
    ASSERT_TRUE(transport->StartChannel(1, 0, 100));
    ASSERT_EQ(transport->RunChannel(1), 0u);
    ASSERT_EQ(device->CompleteReads(1, 32), 32u);
    ASSERT_TRUE(Eventually([&] { return device->PendingReads(1) == 32; })); // queued again
    ASSERT_EQ(device->CompleteReads(1, 8), 8u);
    ASSERT_TRUE(owner.WaitForBlocks(40));

    const auto blocks = owner.TakeBlocks();
    ASSERT_EQ(blocks.size(), 40u);
    for (uint32_t k = 0; k < blocks.size(); ++k) {
        EXPECT_EQ(blocks[k].Channel, 1u);
        EXPECT_EQ(blocks[k].Count, 100u);
        uint32_t sample[2];
        std::memcpy(sample, blocks[k].Bytes.data(), sizeof sample);
        EXPECT_EQ(sample[0], k << 16 | 0);
        EXPECT_EQ(sample[1], k << 16 | 1);
    }
}

// A block of 100 32-bit samples needs 800 bytes of its 16 KiB buffer.
TEST_F(UsbStreamTest, ReadShortOfABlockIsNotHandedOn) {
    ASSERT_NE(OpenPowered(), nullptr);
    ASSERT_TRUE(transport->StartChannel(1, 0, 100));
    ASSERT_EQ(device->CompleteReads(1, 1, 799), 1u);
    ASSERT_EQ(device->CompleteReads(1, 1, 800), 1u);
    ASSERT_TRUE(owner.WaitForBlocks(1));
    ASSERT_TRUE(Eventually([&] { return device->PendingReads(1) == 32; }));
    const auto blocks = owner.TakeBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(SequenceOf(blocks[0]), 1u);
}

TEST_F(UsbStreamTest, StopEndsEveryOutstandingReadAndReleasesTheBuffers) {
    ASSERT_NE(OpenPowered(), nullptr);
    const size_t handles = k317test::OpenHandleCount();
    for (bool driverAborts : {true, false}) {
        SCOPED_TRACE(driverAborts ? "driver aborts the pipe" : "reads cancelled by the thread");
        // Without the driver's abort the reads end by the thread's own cancel.
        device->Fail(IoctlStopChannel1, driverAborts ? 0 : ERROR_GEN_FAILURE);
        ASSERT_TRUE(transport->StartChannel(1, 0, 100)) << GetLastError();
        ASSERT_EQ(transport->RunChannel(1), 0u);
        ASSERT_EQ(device->PendingReads(1), 32u);
        EXPECT_TRUE(transport->StopChannel(1));
        EXPECT_EQ(device->PendingReads(1), 0u);
        EXPECT_FALSE(transport->Stream(1).Running);
        EXPECT_EQ(device->Armed(1), !driverAborts);
        EXPECT_EQ(k317test::OpenHandleCount(), handles);
    }
    EXPECT_EQ(Count(IoctlStopChannel1), 2u);
}

TEST_F(UsbStreamTest, FailedReadEndsTheLoopButNotTheStream) {
    ASSERT_NE(OpenPowered(), nullptr);
    const size_t handles = k317test::OpenHandleCount();
    ASSERT_TRUE(transport->StartChannel(1, 0, 100));
    device->Fail(IoctlReadChannel1, ERROR_GEN_FAILURE);
    ASSERT_EQ(device->CompleteReads(1, 1), 1u); // handed on; queuing it again fails
    ASSERT_TRUE(owner.WaitForBlocks(1));
    // The loop cancels what it had outstanding and ends; the stream stays marked running.
    EXPECT_TRUE(Eventually([&] { return device->PendingReads(1) == 0; }));
    EXPECT_TRUE(transport->Stream(1).Running);
    EXPECT_TRUE(transport->StopChannel(1));
    EXPECT_EQ(k317test::OpenHandleCount(), handles);

    // Reads refused from the start: the start still succeeds, and nothing arrives.
    ASSERT_TRUE(transport->StartChannel(1, 0, 100));
    EXPECT_EQ(device->PendingReads(1), 0u);
    EXPECT_TRUE(transport->StopChannel(1));
    EXPECT_EQ(owner.BlockCount(), 1u);
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
}

TEST_F(UsbStreamTest, FailedStartLeavesNothingBehind) {
    struct Case {
        const char* What;
        uint32_t Channel, Type, Samples;
        DWORD SetupError;
        DWORD Error;
        size_t Setups;
    };
    const Case cases[] = {
        {"setup refused", 1, 0, 1000, ERROR_BUSY, ERROR_BUSY, 1},
        // 400,000 32-bit samples are 3.2 MB, more than a USB 2 receiver reads at once.
        {"block above the largest read", 1, 0, 400000, 0, ERROR_INVALID_PARAMETER, 0},
        {"type the channel does not serve", 0, 5, 1000, 0, ERROR_INVALID_PARAMETER, 0},
    };
    ASSERT_NE(OpenPowered(), nullptr);
    const size_t handles = k317test::OpenHandleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        device->ClearLog();
        device->Fail(IoctlForChannel(IoctlSetupChannel1, c.Channel), c.SetupError);
        EXPECT_FALSE(transport->StartChannel(c.Channel, c.Type, c.Samples));
        EXPECT_EQ(GetLastError(), c.Error);
        EXPECT_EQ(Count(IoctlForChannel(IoctlSetupChannel1, c.Channel)), c.Setups);
        EXPECT_FALSE(transport->Stream(c.Channel).Running);
        EXPECT_EQ(device->PendingReads(c.Channel), 0u);
        EXPECT_EQ(k317test::OpenHandleCount(), handles);
        device->Fail(IoctlForChannel(IoctlSetupChannel1, c.Channel), 0);
    }
}

TEST_F(UsbStreamTest, LargeBlocksFitTheLargestReadOfAUsb3Receiver) {
    device->Connection = 1;
    ASSERT_NE(OpenPowered(), nullptr);
    ASSERT_TRUE(transport->StartChannel(1, 0, 400000)) << GetLastError();
    EXPECT_EQ(device->ReadLengths(1), std::vector<DWORD>(2, 3211264));
}

// Tuning words: 10 MHz is 0x19999999, 20 MHz 0x33333333, sent negated unless exactly one of the
// inversion flags is set.
TEST_F(UsbStreamTest, RetuningReachesOnlyRunningChannels) {
    ASSERT_NE(OpenPowered(), nullptr);
    ASSERT_TRUE(transport->SetDDCFrequency(1, 10 * kMHz));
    ASSERT_TRUE(transport->StartChannel(1, 0, 1000));
    device->ClearLog();

    EXPECT_TRUE(transport->SetDDCFrequency(1, 20 * kMHz));
    EXPECT_TRUE(transport->SetDDCPhase(1, 90.0));
    EXPECT_TRUE(transport->SetInverted(TRUE));
    EXPECT_TRUE(transport->SetZoneInverted(TRUE));
    EXPECT_TRUE(transport->SetDDCFrequency(0, 30 * kMHz)); // channel 0 is stopped: stored only
    transport->RefreshTuning();
    EXPECT_EQ(device->Inputs(IoctlSetTuningWord1),
              (InputList{Word(0xCCCCCCCD), Word(0x33333333), Word(0xCCCCCCCD), Word(0xCCCCCCCD)}));
    EXPECT_EQ(device->Inputs(IoctlSetPhaseShiftWord1), InputList{Word(0x40000000)});
    EXPECT_TRUE(device->Inputs(IoctlSetTuningWord0).empty());
    EXPECT_EQ(transport->Stream(0).Frequency.load(), 30 * kMHz);

    // A refused retune keeps the stored values.
    device->Fail(IoctlSetTuningWord1, ERROR_GEN_FAILURE);
    device->Fail(IoctlSetPhaseShiftWord1, ERROR_NOT_READY);
    EXPECT_FALSE(transport->SetDDCFrequency(1, 30 * kMHz));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(transport->SetDDCPhase(1, 180.0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(transport->Stream(1).Frequency.load(), 20 * kMHz);
    EXPECT_EQ(transport->Stream(1).Phase, 90.0);
    // The inversion setters report success whatever the retune gives.
    EXPECT_TRUE(transport->SetInverted(FALSE));
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(UsbStreamTest, DeletingAStreamingTransportStopsBothChannelsAndClosesTheDevice) {
    ASSERT_NE(OpenPowered(), nullptr);
    ASSERT_TRUE(transport->StartChannel(0, 22, 4096));
    ASSERT_TRUE(transport->StartChannel(1, 0, 100));
    ASSERT_EQ(transport->RunChannel(0), 0u);
    ASSERT_EQ(transport->RunChannel(1), 0u);
    ASSERT_EQ(device->CompleteReads(0, 3), 3u);
    ASSERT_EQ(device->CompleteReads(1, 3), 3u);
    ASSERT_TRUE(owner.WaitForBlocks(6));
    CloseAndExpectNothingLeft();
    EXPECT_EQ(device->PendingReads(0) + device->PendingReads(1), 0u);
    EXPECT_EQ(Count(IoctlStopChannel0), 1u);
    EXPECT_EQ(Count(IoctlStopChannel1), 1u);
}

} // namespace
