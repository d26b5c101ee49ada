// The receiver object's serial port: the baud-rate range and the reopening of an open port,
// the read that polls until every byte has arrived or the time-out has passed, the write in
// pieces that fit the receiver's transmit queue, and the time-out that belongs to the object.
#include <gtest/gtest.h>

#include <k317win32_test.h>

#include <numeric>

#include "tests/engine_periph/scripted_port.h"

namespace {

// Two settings drive these tests: the plain simulated receiver, and a scripted transport that
// records each port call and takes its answers from the test. A test fills the script, makes one
// call on the device, then checks the result, the last error and the recorded calls. Time comes
// from a stepping tick counter, so poll counts are exact and no test waits in real time. The
// constant below is planted as the last error before a call, to tell whether that call leaves it
// alone or sets it.
constexpr DWORD kUntouched = 0xBEEF;

// GetTickCount moves by 1 ms at every call, so that a read runs through its time-out at once.
class SteppingTicks {
public:
    // The source captures this object, so the destructor has to uninstall it before the counter
    // goes away.
    SteppingTicks() {
        k317test::SetTickCountSource([this] { return m_ticks += 1; });
    }
    ~SteppingTicks() { k317test::ResetClocks(); }

private:
    // Starting 4,096 ticks before the 32-bit wrap lets a long read cross zero, where only unsigned
    // differences of tick counts stay right.
    std::atomic<DWORD> m_ticks{0xFFFFF000}; // wraps during a long read
};

// Values count up from `first` and wrap from 255 to 0, so long buffers repeat every 256 bytes.
std::vector<uint8_t> Bytes(size_t count, uint8_t first = 1) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        // Drops whatever opening the receiver recorded, so that call lists and counts hold only
        // what the test itself causes.
        script.Calls.clear();
    }
    // Once `perPoll` is used up, the next poll shows all remaining bytes; a test that wants bytes
    // held back must list enough entries.
    void Arrive(const std::vector<uint8_t>& bytes, std::vector<uint32_t> perPoll) {
        script.Incoming.assign(bytes.begin(), bytes.end());
        script.Arrivals.assign(perPoll.begin(), perPoll.end());
    }

    // Declaration order matters: the device is destroyed first, and closes while the script its
    // transport refers to and the tick source still exist.
    SteppingTicks ticks;
    PortScript script;
    ScriptedPortDevice device{&script};
};

TEST(SerialPortOnTheSimulatedReceiver, OpensWritesAndTimesOutReadingNothing) {
    SteppingTicks ticks;
    CDevice device;
    ASSERT_TRUE(device.Open(nullptr));
    EXPECT_TRUE(device.OpenCOMPort(9600));
    SetLastError(kUntouched);
    EXPECT_EQ(device.IsCOMPortOpened(), 0);
    EXPECT_EQ(GetLastError(), kUntouched);
    std::vector<uint8_t> data = Bytes(3000);
    EXPECT_TRUE(device.WriteToCOMPort(data.data(), 3000));
    uint8_t buffer[8];
    // Starts nonzero to show that a failed read still stores its count, here 0.
    uint32_t read = 99;
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(device.CloseCOMPort());
}

TEST_F(SerialPort, BaudRatesOutsideTheRangeAreRefusedWithoutTouchingThePort) {
    for (uint32_t baud : {0u, 599u, 115201u}) {
        EXPECT_FALSE(device.OpenCOMPort(baud)) << baud;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << baud;
    }
    EXPECT_TRUE(script.Calls.empty());
    for (uint32_t baud : {600u, 115200u}) {
        // The script keeps the port open after the first rate; without this reset the second pass
        // would also record a CloseCOMPort.
        script.PortOpen = false;
        script.Calls.clear();
        ASSERT_TRUE(device.OpenCOMPort(baud)) << baud;
        EXPECT_EQ(script.Calls, (std::vector<std::string>{"IsCOMPortOpened",
                                                          "OpenCOMPort " + std::to_string(baud)}));
    }
}

TEST_F(SerialPort, OpeningAnOpenPortClosesItAndOpensItAtTheNewRate) {
    ASSERT_TRUE(device.OpenCOMPort(9600));
    SetLastError(kUntouched);
    EXPECT_NE(device.IsCOMPortOpened(), 0);
    EXPECT_EQ(GetLastError(), kUntouched);
    script.Calls.clear();
    ASSERT_TRUE(device.OpenCOMPort(19200));
    EXPECT_EQ(script.Calls,
              (std::vector<std::string>{"IsCOMPortOpened", "CloseCOMPort", "OpenCOMPort 19200"}));
    ASSERT_TRUE(device.CloseCOMPort());
    EXPECT_EQ(device.IsCOMPortOpened(), 0);
}

TEST_F(SerialPort, ReadGathersArrivingBytesInOrderUpToTheSize) {
    const std::vector<uint8_t> sent = Bytes(12);
    // The polls show 3, 0, 5 and 4 bytes: after 3 + 5 = 8 only 2 are missing, so 2 of the last 4
    // stay queued.
    Arrive(sent, {3, 0, 5, 4});
    uint8_t buffer[10] = {};
    uint32_t read = 0;
    ASSERT_TRUE(device.ReadFromCOMPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10),
              std::vector<uint8_t>(sent.begin(), sent.begin() + 10));
    // Never more than the buffer holds: the last piece is cut to what is missing.
    EXPECT_EQ(script.CallsOf("Read"), (std::vector<std::string>{"Read 3", "Read 5", "Read 2"}));
    EXPECT_EQ(script.Incoming.size(), 2u);
}

TEST_F(SerialPort, AShortReadFailsAfterTheTimeOutAndTellsWhatArrived) {
    ASSERT_TRUE(device.SetCOMPortTimeout(50));
    // All 4 bytes are in after the second poll; the remaining polls find nothing, and the 6
    // missing bytes make the read fail.
    Arrive(Bytes(4), {1, 3, 0});
    uint8_t buffer[10] = {};
    uint32_t read = 0;
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), Bytes(4));
    // One tick per poll and one at the start: polls until 50 ms have passed.
    EXPECT_EQ(script.Count("RxWaiting"), 50);
}

TEST_F(SerialPort, AReadWithATimeOutOf0PollsOnce) {
    ASSERT_TRUE(device.SetCOMPortTimeout(0));
    // The second arrival of 4 bytes would complete the read, but the single poll allowed sees only
    // the first 2.
    Arrive(Bytes(6), {2, 4});
    uint8_t buffer[6];
    uint32_t read = 0;
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(script.Count("RxWaiting"), 1);
    EXPECT_EQ(read, 2u);
}

TEST_F(SerialPort, AFailingTransportReadEndsTheReadAtOnceKeepingWhatCameBefore) {
    Arrive(Bytes(8), {3, 5});
    // The hook runs after the poll is recorded, so a count of 2 means the second poll: its 5 bytes
    // become visible, but fetching them fails. The caller gets ERROR_READ_FAULT, not the
    // transport's own error.
    script.OnRxPoll = [this] {
        if (script.Count("RxWaiting") == 2) {
            script.ReadError = ERROR_GEN_FAILURE;
        }
    };
    uint8_t buffer[8];
    uint32_t read = 0;
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(script.Count("RxWaiting"), 2);
}

TEST_F(SerialPort, MissingBuffersAndZeroSizesAreRefused) {
    uint8_t buffer[4];
    uint32_t read = 0;
    EXPECT_FALSE(device.ReadFromCOMPort(nullptr, 4, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, 0, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, 4, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(device.WriteToCOMPort(nullptr, 4));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(device.WriteToCOMPort(buffer, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The arguments are checked before the port is used, so not even a poll is recorded.
    EXPECT_TRUE(script.Calls.empty());
}

TEST_F(SerialPort, WriteSendsPiecesThatFitTheTransmitQueueEachAtTheNextUnsentByte) {
    const std::vector<uint8_t> data = Bytes(3000);
    // Empty, full, 24 bytes free, over-full (no room), empty, empty.
    script.TxLevels = {0, 1024, 1000, 1500, 0, 0};
    // With a queue of 1024 bytes, the six polls allow 1024, 0, 24, 0, 1024 and the last 928 bytes,
    // 3000 in all. The level of 1500 must count as no room: an unsigned 1024 - 1500 would wrap to
    // a huge size.
    ASSERT_TRUE(device.WriteToCOMPort(const_cast<uint8_t*>(data.data()), 3000));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    std::vector<size_t> sizes;
    std::vector<uint8_t> received;
    for (const auto& piece : script.Written) {
        sizes.push_back(piece.size());
        received.insert(received.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 24, 1024, 928}));
    EXPECT_EQ(received, data);
    EXPECT_EQ(script.Count("TxWaiting"), 6);
}

// Does without the fixture, whose SetUp would already have opened the receiver.
TEST(SerialPortTimeout, IsSetOnAClosedReceiverAndSurvivesOpen) {
    SteppingTicks ticks;
    PortScript script;
    ScriptedPortDevice device(&script);
    SetLastError(kUntouched);
    EXPECT_TRUE(device.SetCOMPortTimeout(0));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(device.Open(nullptr));
    // Opening again must not bring back another time-out either; the single poll below shows that
    // 0 is still in force.
    ASSERT_TRUE(device.Open(nullptr));
    uint8_t buffer[2];
    uint32_t read = 0;
    EXPECT_FALSE(device.ReadFromCOMPort(buffer, sizeof buffer, &read));
    EXPECT_EQ(script.Count("RxWaiting"), 1);
}

} // namespace
