// The hardware operations as the receiver's FPGA sees them: the register writes of channel
// programming, tuning and phase, the ADC, the serial port and the sync line, and the reads.
#include "driver_fixture.h"

#include <chrono>

namespace k317driver_test {
namespace {

using Writes = std::vector<k317usb::RegisterWrite>;

// Gives each test a loaded receiver on a manual clock and turns requests into the register writes
// they cause, as {register, value} pairs in the order they arrived.
class RegisterOps : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        clock_ = std::make_shared<k317usb::ManualClock>();
        device_ = openLoaded(plug(config(), clock_));
        // Recording starts after the open and the FPGA load, so the lists hold only what the test
        // itself causes.
        receiver().recordRegisterWrites(true);
    }
    // Called from SetUp, not from a constructor, so a derived fixture's override takes effect.
    virtual k317usb::ReceiverConfig config() const { return {}; }

    // The request must succeed and return no bytes. Taking the writes also empties the record, so
    // each list covers the time since the last one was taken.
    Writes writesOf(DWORD code, const void* in = nullptr, DWORD inLength = 0) {
        EXPECT_EQ(request(device_, code, in, inLength), Outcome{});
        return receiver().takeRegisterWrites();
    }
    template <typename T>
    Writes writesWith(DWORD code, T value) {
        return writesOf(code, &value, sizeof value);
    }
    // T sets the output length, and the driver must fill all of it: four bytes for uint32_t, two
    // for uint16_t.
    template <typename T>
    T read(DWORD code) {
        T value{};
        EXPECT_EQ(request(device_, code, nullptr, 0, &value, sizeof value),
                  (Outcome{0, sizeof value}));
        return value;
    }

    std::shared_ptr<k317usb::ManualClock> clock_;
    HANDLE device_ = nullptr;
};

// Channel 1 is programmed at base 32 and halves header word 4; channel 0 at base 16 keeps it.
struct ChannelCase {
    uint32_t Channel;
    uint16_t Header4;
    uint16_t Header4Written;
};

class RegisterOpsChannel : public RegisterOps, public testing::WithParamInterface<ChannelCase> {};

// Follows one channel through setup, run, retuning and stop. The lists are compared whole, so a
// missing, extra or reordered write fails the test.
TEST_P(RegisterOpsChannel, ProgrammingOrderRunTuningAndPhase) {
    const uint32_t c = GetParam().Channel;
    const uint16_t base = uint16_t(16 + 16 * c);
    StartParams start = startParams(c, 3);
    // Setup does not write this word: it writes 0x0010 to the base register, and 0x0011 goes there
    // only with the run request.
    start.ChannelHeader[0] = 0x0011;
    start.ChannelHeader[4] = GetParam().Header4;
    start.TuningWord = 0x19999999;
    start.PhaseShiftWord = 0x40000000;
    start.Coefficients[0] = 0x00001;
    start.Coefficients[1] = 0x3FFFF; // -1 in 18 bits
    // The widest split of the three: the low 16 bits, 0xABCD, go to base + 9 and the top two bits,
    // 2, to base + 10.
    start.Coefficients[2] = 0x2ABCD;
    // Values wider than a register go out low half first. The tuning word 0x19999999 becomes
    // 0x9999 at base + 1 and 0x1999 at base + 2; the phase word goes out before it.
    const Writes programmed = {
        {base, 0x0010}, // held while programmed
        {uint16_t(base + 3), 0x0000},
        {uint16_t(base + 4), 0x4000},
        {uint16_t(base + 1), 0x9999},
        {uint16_t(base + 2), 0x1999},
        {uint16_t(base + 5), start.ChannelHeader[1]},
        {uint16_t(base + 6), start.ChannelHeader[2]},
        {uint16_t(base + 7), start.ChannelHeader[3]},
        {uint16_t(base + 8), GetParam().Header4Written},
        {uint16_t(base + 9), 0xABCD}, // last coefficient first
        {uint16_t(base + 10), 0x0002},
        {uint16_t(base + 9), 0xFFFF},
        {uint16_t(base + 10), 0x0003},
        {uint16_t(base + 9), 0x0001},
        {uint16_t(base + 10), 0x0000},
    };
    EXPECT_EQ(writesOf(IoctlForChannel(IoctlSetupChannel1, c), &start, sizeof start), programmed);
    // The receiver keeps the coefficients in order of arrival, which is the reverse of the order
    // in StartParams.
    EXPECT_EQ(receiver().channel(c).Coefficients, (std::vector<uint32_t>{0x2ABCD, 0x3FFFF, 1}));

    EXPECT_EQ(writesOf(IoctlForChannel(IoctlRunChannel1, c)), (Writes{{base, 0x0011}}));
    EXPECT_TRUE(receiver().channel(c).Running);
    EXPECT_EQ(writesWith(IoctlForChannel(IoctlSetTuningWord1, c), uint32_t{0xE6666667}),
              (Writes{{uint16_t(base + 1), 0x6667}, {uint16_t(base + 2), 0xE666}}));
    EXPECT_EQ(writesWith(IoctlForChannel(IoctlSetPhaseShiftWord1, c), uint32_t{0x8000FFFF}),
              (Writes{{uint16_t(base + 3), 0xFFFF}, {uint16_t(base + 4), 0x8000}}));
    EXPECT_EQ(receiver().channel(c).TuningWord, 0xE6666667u);
    EXPECT_EQ(receiver().channel(c).PhaseShiftWord, 0x8000FFFFu);

    // A stop disarms the channel without a register write; retuning then needs a new setup.
    EXPECT_EQ(writesOf(IoctlForChannel(IoctlStopChannel1, c)), Writes{});
    EXPECT_EQ(requestWith(device_, IoctlForChannel(IoctlSetTuningWord1, c), uint32_t{1}).Error,
              21u);
}

// 0x01C8 is 456, and half of it is 228, or 0x00E4. Channel 0 must pass its word through unchanged.
INSTANTIATE_TEST_SUITE_P(BothChannels, RegisterOpsChannel,
                         testing::Values(ChannelCase{1, 0x01C8, 0x00E4},
                                         ChannelCase{0, 0x00F0, 0x00F0}),
                         [](const auto& info) {
                             return "channel" + std::to_string(info.param.Channel);
                         });

TEST_F(RegisterOps, AdcInitialisationAndControlWithTheirPauses) {
    // The driver's pauses add up on this clock, so their total can be compared exactly.
    k317kernel::ManualClock kernelClock;
    const Writes sequence = {{1, 0x0100}, {1, 0x0000}, {1, 0x0000}, {1, 0x0092}, {1, 0x0101},
                             {1, 0x0100}, {1, 0x0012}, {1, 0x0000}, {1, 0x0004}, {1, 0x0101},
                             {1, 0x0100}, {1, 0x0000}, {1, 0x000A}, {1, 0x0001}, {1, 0x0101},
                             {1, 0x0140}, {1, 0x0000}};
    EXPECT_EQ(writesOf(IoctlInitAdc), sequence);
    // Each of the 17 writes is followed or preceded by 10 microseconds, 170 in all; the two
    // control writes below bring the total to 190.
    EXPECT_EQ(kernelClock.elapsed(), std::chrono::microseconds(17 * 10));

    EXPECT_EQ(writesWith(IoctlWriteAdcControl, uint16_t{0x0123}), (Writes{{1, 0x0123}}));
    EXPECT_EQ(writesWith(IoctlWriteAdcControl, uint16_t{0}), (Writes{{1, 0}}));
    EXPECT_EQ(kernelClock.elapsed(), std::chrono::microseconds(19 * 10));
}

// The busy request reduces bit 0x200 of the status word to 0 or 1, so both requests are checked
// against the same receiver state.
TEST_F(RegisterOps, AdcStatusAndBusyBit) {
    receiver().setAdcBusy(true);
    EXPECT_EQ(read<uint32_t>(IoctlIsAdcBusy), 1u);
    EXPECT_NE(read<uint16_t>(IoctlGetAdcStatus) & 0x200, 0);
    receiver().setAdcBusy(false);
    EXPECT_EQ(read<uint32_t>(IoctlIsAdcBusy), 0u);
    EXPECT_EQ(read<uint16_t>(IoctlGetAdcStatus) & 0x200, 0);
}

// The divisor is 25,000,000 divided by the baud rate, without the fraction: 115,200 gives 217. At
// 382 it is 65,445, while 381 would give 65,616, too large for a 16-bit register. The divisor is
// written to register 65 before register 64 enables the port.
TEST_F(RegisterOps, ComPortOpensAtItsDivisor) {
    struct Case {
        uint32_t Baud;
        uint16_t Divisor;
    } cases[] = {{115'200, 217}, {382, 65'445}, {25'000'000, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(writesWith(IoctlOpenComPort, c.Baud), (Writes{{65, c.Divisor}, {64, 1}}))
            << c.Baud;
        EXPECT_EQ(receiver().serialDivisor(), c.Divisor);
        EXPECT_EQ(read<uint32_t>(IoctlIsComPortOpened), 1u);
        EXPECT_EQ(writesOf(IoctlCloseComPort), (Writes{{64, 0}}));
        EXPECT_EQ(read<uint32_t>(IoctlIsComPortOpened), 0u);
    }
    // A rate of zero is refused with error 87 before any register is touched, so the port stays
    // closed.
    EXPECT_EQ(requestWith(device_, IoctlOpenComPort, uint32_t{0}), (Outcome{87, 0}));
    EXPECT_TRUE(receiver().takeRegisterWrites().empty());
    EXPECT_FALSE(receiver().serialEnabled());
}

TEST_F(RegisterOps, ComPortCarriesBytesBothWays) {
    // Called for its effect; it also takes the two writes of the open, so they do not show up in
    // the next list.
    writesWith(IoctlOpenComPort, uint32_t{115'200});
    EXPECT_EQ(writesOf(IoctlWriteComPort), Writes{}) << "no data, nothing written";
    const uint8_t out[3] = {'a', 'b', 'c'};
    EXPECT_EQ(writesOf(IoctlWriteComPort, out, 3), (Writes{{66, 'a'}, {66, 'b'}, {66, 'c'}}));
    // The manual clock has not moved, so no byte has left yet. Three bytes at 115,200 baud need
    // well under the 10 milliseconds advanced next.
    EXPECT_EQ(read<uint32_t>(IoctlGetComTxWaiting), 3u);
    clock_->advance(std::chrono::milliseconds(10));
    EXPECT_EQ(read<uint32_t>(IoctlGetComTxWaiting), 0u);
    EXPECT_EQ(receiver().takeSerialTransmitted(), (std::vector<uint8_t>{'a', 'b', 'c'}));

    receiver().serialSend({0x10, 0x20, 0x30, 0x40});
    EXPECT_EQ(read<uint32_t>(IoctlGetComRxWaiting), 4u);
    uint8_t in[3] = {};
    // A read shorter than what is waiting takes the oldest bytes and leaves the rest: three of
    // four here, so one remains.
    EXPECT_EQ(request(device_, IoctlReadComPort, nullptr, 0, in, 3), (Outcome{0, 3}));
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(read<uint32_t>(IoctlGetComRxWaiting), 1u);
}

TEST_F(RegisterOps, SyncLineArmFireAndState) {
    // Any nonzero input arms the line: 7 is written as 1, not as 7.
    EXPECT_EQ(writesWith(IoctlArmSync, uint32_t{7}), (Writes{{5, 1}}));
    EXPECT_TRUE(receiver().syncArmed());
    EXPECT_EQ(read<uint32_t>(IoctlGetSyncState), 1u);
    EXPECT_EQ(writesWith(IoctlArmSync, uint32_t{0}), (Writes{{5, 0}}));
    EXPECT_FALSE(receiver().syncArmed());
    EXPECT_EQ(read<uint32_t>(IoctlGetSyncState), 0u);
    EXPECT_EQ(writesWith(IoctlFireSync, uint32_t{1}), (Writes{{5, 2}}));
    EXPECT_EQ(writesOf(IoctlFireSync), (Writes{{5, 2}})) << "any input";
}

class RegisterOpsStatusWord : public RegisterOps {
    k317usb::ReceiverConfig config() const override {
        k317usb::ReceiverConfig config;
        config.Register3 = 0xBEEF;
        return config;
    }
};

// The two bytes of 0xBEEF differ, so a swapped byte order would show as 0xEFBE.
TEST_F(RegisterOpsStatusWord, Register3IsReadAsItStands) {
    EXPECT_EQ(read<uint16_t>(IoctlReadRegister3), 0xBEEF);
}

TEST_F(RegisterOps, StopOfANeverArmedChannelLeavesItsPipeAlone) {
    // A raw read of channel 1's endpoint pends while the channel produces nothing.
    std::vector<uint8_t> buffer(16384);
    PendingRequest raw(device_, IoctlReadPipeOf(1), nullptr, 0, buffer.data(), 16384);
    // The read has to be pending before the stop, or the test could not tell whether the stop
    // aborts the pipe.
    ASSERT_TRUE(raw.pended());
    EXPECT_EQ(request(device_, IoctlStopChannel1), Outcome{});
    EXPECT_FALSE(raw.done());
    // Ends the raw read explicitly, which also shows that it was still there to be aborted; 995 is
    // the Windows error for an aborted operation.
    EXPECT_EQ(requestWith(device_, IoctlAbortReadPipe, uint8_t{1}), Outcome{});
    EXPECT_EQ(raw.wait(), (Outcome{995, 0}));
}

// With the register pipe halted, setup fails with 31, the run request after it fails too, and no
// write reaches the registers.
TEST_F(RegisterOps, FailedRegisterWriteLeavesTheChannelUnarmed) {
    receiver().haltEndpoint(0x01);
    const StartParams start = startParams(1);
    EXPECT_EQ(request(device_, IoctlSetupChannel1, &start, sizeof start).Error, 31u);
    EXPECT_EQ(request(device_, IoctlRunChannel1).Error, 31u);
    EXPECT_TRUE(receiver().takeRegisterWrites().empty());
}

} // namespace
} // namespace k317driver_test
