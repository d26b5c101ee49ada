// The serial port (registers 64 to 68) and the ADC interface (register 1).
#include "receiver_harness.h"

#include <numeric>

namespace k317usb_test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEnable = 64;
constexpr uint16_t kDivisor = 65;
constexpr uint16_t kData = 66;
constexpr uint16_t kRxWaiting = 67;
constexpr uint16_t kTxWaiting = 68;
constexpr uint16_t kDivisor115200 = 217;                        // 25 MHz / 115,200
// One tick of the 25 MHz clock lasts 40 ns, so a bit lasts 217 * 40 ns and ten bits 217 * 400 =
// 86,800 ns.
constexpr auto kByteTime = std::chrono::nanoseconds(217 * 400); // ten bits

// Packs one write of the data register per byte into a single bulk transfer, so the whole batch is
// queued in order while the test's clock stands still. A failed ASSERT_EQ leaves only this helper;
// the calling test goes on.
void Send(ReceiverHarness& bench, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> commands;
    for (uint8_t byte : bytes) {
        const auto write = EncodeRegisterWrite(kData, byte);
        commands.insert(commands.end(), write.begin(), write.end());
    }
    ASSERT_EQ(bench.bulkOut(kCommandEndpoint, commands).Status, TransferStatus::Success);
}

// bringUp() has to come first because register writes are dropped until the FPGA is loaded.
ReceiverHarness& Open(ReceiverHarness& bench) {
    bench.bringUp();
    bench.writeRegister(kDivisor, kDivisor115200);
    bench.writeRegister(kEnable, 1);
    return bench;
}

TEST(SerialPort, SendsOneByteEveryTenBitTimes) {
    ReceiverHarness bench;
    Open(bench);
    EXPECT_EQ(bench.readRegister(kEnable), 1);
    EXPECT_EQ(bench.receiver().serialDivisor(), kDivisor115200);
    Send(bench, {'a', 'b', 'c'});
    EXPECT_EQ(bench.readRegister(kTxWaiting), 3);
    // The byte being sent still counts as waiting until its tenth bit has ended, so one nanosecond
    // short of 86,800 the count is still 3.
    bench.advance(kByteTime - 1ns);
    EXPECT_EQ(bench.readRegister(kTxWaiting), 3);
    bench.advance(1ns);
    EXPECT_EQ(bench.readRegister(kTxWaiting), 2);
    EXPECT_EQ(bench.receiver().takeSerialTransmitted(), (std::vector<uint8_t>{'a'}));
    bench.advance(5 * kByteTime);
    EXPECT_EQ(bench.readRegister(kTxWaiting), 0);
    EXPECT_EQ(bench.receiver().takeSerialTransmitted(), (std::vector<uint8_t>{'b', 'c'}));

    // The transmit queue holds 1024 bytes; what comes beyond is lost.
    std::vector<uint8_t> many(1030);
    // The uint8_t values wrap after 255, so bytes 1024 to 1029 are 0 to 5. Losing the oldest bytes
    // instead of the newest would make the output begin at 6 and fail the comparison below.
    std::iota(many.begin(), many.end(), 0);
    Send(bench, many);
    EXPECT_EQ(bench.readRegister(kTxWaiting), 1024);
    bench.advance(1024 * kByteTime);
    EXPECT_EQ(bench.receiver().takeSerialTransmitted(),
              std::vector<uint8_t>(many.begin(), many.begin() + 1024));

    // Off: nothing queued stays, nothing is sent.
    Send(bench, {1, 2});
    bench.writeRegister(kEnable, 0);
    EXPECT_EQ(bench.readRegister(kTxWaiting), 0);
    Send(bench, {3});
    bench.advance(10 * kByteTime);
    EXPECT_TRUE(bench.receiver().takeSerialTransmitted().empty());
}

TEST(SerialPort, ReceivesWhileOpen) {
    ReceiverHarness bench;
    Open(bench);
    bench.receiver().serialSend({7, 8, 9});
    EXPECT_EQ(bench.readRegister(kRxWaiting), 3);
    // Each read of the data register takes the oldest byte off the queue, which is why the count
    // is checked before these reads.
    EXPECT_EQ(bench.readRegister(kData), 7);
    EXPECT_EQ(bench.readRegister(kData), 8);
    EXPECT_EQ(bench.readRegister(kData), 9);
    EXPECT_EQ(bench.readRegister(kData), 0) << "an empty queue reads 0";
    EXPECT_EQ(bench.readRegister(kRxWaiting), 0);

    bench.receiver().serialSend(std::vector<uint8_t>(3000, 1));
    EXPECT_EQ(bench.readRegister(kRxWaiting), 0x7FF) << "the receive queue holds 2047";

    // Closing discards the 2047 waiting bytes and a closed port takes in no new one; the single
    // count of 0 shows both.
    bench.writeRegister(kEnable, 0);
    bench.receiver().serialSend({1});
    EXPECT_EQ(bench.readRegister(kRxWaiting), 0);
}

TEST(SerialPort, LoopbackBringsBackWhatWasSent) {
    ReceiverConfig config = TestConfig();
    config.SerialLoopback = true;
    ReceiverHarness bench(config);
    Open(bench);
    Send(bench, {'x', 'y'});
    EXPECT_EQ(bench.readRegister(kRxWaiting), 0);
    bench.advance(2 * kByteTime);
    EXPECT_EQ(bench.readRegister(kRxWaiting), 2);
    EXPECT_EQ(bench.readRegister(kData), 'x');
    EXPECT_EQ(bench.readRegister(kData), 'y');
}

constexpr uint16_t kAdc = 1;
constexpr uint16_t kBusy = 0x200;
constexpr uint16_t kLocked = 0x400;
constexpr uint16_t kPresent = 0x800;

TEST(Adc, ProgrammingControlBitsAndStatus) {
    ReceiverHarness bench;
    bench.bringUp();
    EXPECT_EQ(bench.readRegister(kAdc), kPresent) << "clock running, ADC not programmed";

    // Words with bit 0x100 set carry control bits; the others are recorded as the ADC's program.
    // Of these 17 writes seven have the bit set, which leaves the ten words expected below, in the
    // order written.
    const std::vector<uint16_t> sequence = {0x0100, 0x0000, 0x0000, 0x0092, 0x0101, 0x0100,
                                            0x0012, 0x0000, 0x0004, 0x0101, 0x0100, 0x0000,
                                            0x000A, 0x0001, 0x0101, 0x0140, 0x0000};
    for (uint16_t word : sequence)
        bench.writeRegister(kAdc, word);
    EXPECT_EQ(bench.readRegister(kAdc), kPresent | kLocked);
    // The last control write was 0x0140; the final 0x0000 went to the program and left the control
    // bits alone.
    EXPECT_EQ(bench.receiver().adcControl(), 0x40);
    EXPECT_EQ(bench.receiver().adcProgram(),
              (std::vector<uint16_t>{0, 0, 0x92, 0x12, 0, 4, 0, 0x0A, 1, 0}));

    bench.writeRegister(kAdc, 0x100 | 0x40 | 0x02); // frequency reference off
    EXPECT_EQ(bench.readRegister(kAdc), kPresent);
    bench.writeRegister(kAdc, 0x100 | 0x40 | 0x80); // oscillator off
    EXPECT_EQ(bench.readRegister(kAdc), 0);
    bench.receiver().setAdcBusy(true);
    EXPECT_EQ(bench.readRegister(kAdc), kBusy);

    // A new image clears the ADC's programming; busy is a knob and stays.
    ASSERT_EQ(bench.download(TestImageBytes(1300)), TransferStatus::Success);
    // Present is back because the download also cleared the oscillator-off bit; locked stays clear
    // because no program has been written since.
    EXPECT_EQ(bench.readRegister(kAdc), kBusy | kPresent);
    EXPECT_TRUE(bench.receiver().adcProgram().empty());
}

} // namespace
} // namespace k317usb_test
