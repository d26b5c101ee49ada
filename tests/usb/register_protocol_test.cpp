// The register protocol on endpoints 0x01 and 0x83 and the channel registers it programs.
#include "receiver_harness.h"

#include "engine/device/ddc_type_table.h"
#include "engine/transport/start_params.h"
#include "engine/transport/tuning_word.h"

#include <cmath>

namespace k317usb_test {
namespace {

std::vector<uint8_t> Commands(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& array) {
    return {array.begin(), array.end()};
}

TEST(RegisterProtocol, CommandsWaitForTheFpga) {
    ReceiverHarness bench;
    ASSERT_EQ(bench.selectConfiguration(1).Status, TransferStatus::Success);
    bench.writeRegister(100, 7); // dropped: no FPGA yet
    EXPECT_EQ(bench.bulkOut(kCommandEndpoint, Bytes(EncodeRegisterRead(100))).Status,
              TransferStatus::Success);

    PendingTransfer reply(kReplyEndpoint, std::vector<uint8_t>(1024));
    ASSERT_TRUE(reply.submit(bench.receiver())) << "an unconfigured FPGA answers nothing";
    ASSERT_EQ(bench.download(TestImageBytes(1300)), TransferStatus::Success);
    EXPECT_FALSE(reply.ended());

    // The reply to a later read ends the waiting transfer, from the receiver's thread.
    EXPECT_EQ(bench.bulkOut(kCommandEndpoint, Bytes(EncodeRegisterRead(100))).Status,
              TransferStatus::Success);
    ASSERT_TRUE(reply.waitEnded());
    EXPECT_EQ(reply.status(), TransferStatus::Success);
    EXPECT_EQ(reply.data(), Bytes(EncodeRegisterReply(100, 0)));
}

TEST(RegisterProtocol, RepliesInOrderAndCommandsWithinOneTransfer) {
    ReceiverHarness bench;
    bench.bringUp();
    bench.writeRegister(0x1234, 0xBEEF);
    EXPECT_EQ(bench.readRegister(0x1234), 0xBEEF);

    // Write, read, a word that is no command, a read; a write cut short at the end is dropped.
    const std::vector<uint8_t> batch = Commands({Bytes(EncodeRegisterWrite(200, 0x0102)),
                                                 Bytes(EncodeRegisterRead(200)),
                                                 {0x34, 0x12},
                                                 Bytes(EncodeRegisterRead(0x1234)),
                                                 {0x2C, 0x81, 0x55, 0x00}});
    EXPECT_EQ(bench.bulkOut(kCommandEndpoint, batch).Status, TransferStatus::Success);
    EXPECT_EQ(bench.bulkIn(kReplyEndpoint, 1024).Data,
              (std::vector<uint8_t>{0xC8, 0xC0, 0x02, 0x00, 0x01, 0x00}));
    // A reply may be taken in parts.
    EXPECT_EQ(bench.bulkIn(kReplyEndpoint, 2).Data, (std::vector<uint8_t>{0x34, 0xD2}));
    EXPECT_EQ(bench.bulkIn(kReplyEndpoint, 1024).Data, (std::vector<uint8_t>{0xEF, 0, 0xBE, 0}));
    EXPECT_EQ(bench.readRegister(300), 0) << "the cut write reached nothing";
    EXPECT_EQ(bench.readRegister(3), bench.receiver().config().Register3);

    // Endpoints 0x02 and 0x03 take data and do nothing with it.
    EXPECT_EQ(bench.bulkOut(0x02, Bytes(EncodeRegisterWrite(200, 9))).Status,
              TransferStatus::Success);
    EXPECT_EQ(bench.readRegister(200), 0x0102);
}

TEST(RegisterProtocol, LoadingTheFpgaAgainClearsItsRegisters) {
    ReceiverHarness bench;
    bench.bringUp();
    bench.writeRegister(0x1234, 5);
    bench.writeRegister(64, 1);
    ASSERT_EQ(bench.download(TestImageBytes(1300)), TransferStatus::Success);
    EXPECT_EQ(bench.readRegister(0x1234), 0);
    EXPECT_EQ(bench.readRegister(64), 0);
}

// Every DDC type programmed from the library's own tables, on each channel that serves it: the
// firmware decodes the rate and width of the type and keeps what was written.
TEST(RegisterProtocol, ChannelProgrammingOfEveryDdcType) {
    ReceiverHarness bench;
    bench.bringUp();
    for (uint32_t type = 0; type < kDDCTypeCount; ++type) {
        for (unsigned c = 0; c < 2; ++c) {
            StartParams params{};
            const uint32_t tuning = TuningWord(10'000'000 + type, false, false);
            const uint32_t phase = PhaseShiftWord(type * 10.0);
            const uint32_t bits = DDCTypeTable[type].BitsPerSample;
            if (!BuildStartParams(c, type, bits, tuning, phase, params))
                continue;
            SCOPED_TRACE(testing::Message() << "type " << type << " channel " << c);
            bench.programChannel(c, params);

            const ChannelSnapshot channel = bench.receiver().channel(c);
            EXPECT_TRUE(channel.Running);
            ASSERT_NE(channel.Decimation, 0u);
            EXPECT_EQ(std::lround(100e6 * channel.Interpolation / channel.Decimation),
                      DDCTypeTable[type].SampleRate);
            EXPECT_EQ(channel.BitsPerSample, bits);
            EXPECT_EQ(channel.TuningWord, tuning);
            EXPECT_EQ(channel.PhaseShiftWord, phase);
            // Values out of the packed record, written last to first.
            const uint32_t count = params.CoefficientCount;
            ASSERT_EQ(channel.Coefficients.size(), count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t sent = params.Coefficients[i];
                EXPECT_EQ(channel.Coefficients[count - 1 - i], sent);
            }
        }
    }
}

TEST(RegisterProtocol, ChannelRegistersReadBackAndAStopRewindsTheCoefficients) {
    ReceiverHarness bench;
    bench.bringUp();
    bench.receiver().recordRegisterWrites(true);
    bench.writeRegister(16 + 5, 0x0FC8);
    bench.writeWord(16 + 9, 0x3FFFF);
    bench.writeWord(16 + 9, 0x12345);
    EXPECT_EQ(bench.readRegister(16 + 5), 0x0FC8);
    EXPECT_EQ(bench.readRegister(16 + 10), 0x0001);
    EXPECT_EQ(bench.receiver().channel(0).Coefficients, (std::vector<uint32_t>{0x3FFFF, 0x12345}));
    bench.writeRegister(16, 0x0010); // run bit clear: programming begins
    EXPECT_TRUE(bench.receiver().channel(0).Coefficients.empty());
    EXPECT_TRUE(bench.receiver().channel(1).Coefficients.empty());

    EXPECT_EQ(
        bench.receiver().takeRegisterWrites(),
        (std::vector<RegisterWrite>{
            {21, 0x0FC8}, {25, 0xFFFF}, {26, 0x0003}, {25, 0x2345}, {26, 0x0001}, {16, 0x0010}}));
    EXPECT_TRUE(bench.receiver().takeRegisterWrites().empty());
    bench.receiver().recordRegisterWrites(false);
    bench.writeRegister(21, 1);
    EXPECT_TRUE(bench.receiver().takeRegisterWrites().empty());
}

} // namespace
} // namespace k317usb_test
