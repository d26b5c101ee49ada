// The device-control dispatch: the size and value checks of every request before anything is
// done, the gates, the codes it refuses, and the byte counts it reports.
#include "lifecycle_support.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace k317driver_test {
namespace {

// Copies at most sizeof(T) bytes. A smaller size cuts the value short and a larger one pads it
// with zeros, which is how the setups of 1,049 and 1,051 bytes are made. On a little-endian host
// uint32_t{381} becomes 7D 01 00 00.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value, size_t size = sizeof(T)) {
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), &value, std::min(size, sizeof value));
    return bytes;
}

// The number of coefficients filled in is capped so that the array is not overrun, but the count
// field carries the uncapped value. A count of 257 therefore reaches the driver as 257. The header
// is the one for channel 1 even when the bytes go to channel 0.
std::vector<uint8_t> SetupBytes(uint32_t count, size_t size = sizeof(StartParams)) {
    StartParams params = DriverFixture::startParams(1, std::min(count, K317MaxCoefficients));
    params.CoefficientCount = count;
    return BytesOf(params, size);
}

// A request as a table row: its input bytes and output size.
struct Call {
    const char* Name;
    DWORD Code;
    std::vector<uint8_t> In;
    DWORD OutLength;
};

// Empty input or a zero output length is sent as a null pointer, which makes the "no buffer" rows
// possible. The call waits for completion, so the local output buffer outlives the request; its
// contents are dropped and only the outcome counts.
Outcome Send(HANDLE device, const Call& call) {
    std::vector<uint8_t> out(call.OutLength);
    return DriverFixture::request(device, call.Code, call.In.empty() ? nullptr : call.In.data(),
                                  DWORD(call.In.size()), out.empty() ? nullptr : out.data(),
                                  call.OutLength);
}

// Each test begins with one receiver plugged in, but neither opened nor loaded. Tests that need a
// manual clock plug in a further receiver and open that one.
class DeviceControl : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        path_ = plug();
    }
    std::string path_;
};

TEST_F(DeviceControl, IsConnectedNeedsAFourByteOutput) {
    HANDLE device = open(path_);
    // Neither 0 nor 1, so the check after the two refusals (87, ERROR_INVALID_PARAMETER) shows
    // that they left the caller's buffer alone.
    uint32_t connected = 7;
    EXPECT_EQ(request(device, IoctlIsConnected, nullptr, 0, &connected, 2), (Outcome{87, 0}));
    EXPECT_EQ(request(device, IoctlIsConnected, nullptr, 0, nullptr, 0), (Outcome{87, 0}));
    EXPECT_EQ(connected, 7u);
    EXPECT_EQ(request(device, IoctlIsConnected, nullptr, 0, &connected, 4), (Outcome{0, 4}));
    EXPECT_EQ(connected, 1u);
}

TEST_F(DeviceControl, MalformedRequestsAreRefusedBeforeAnythingIsDone) {
    // The FPGA is loaded first so that a gated request cannot fail with 21 for lack of it and hide
    // the parameter check.
    HANDLE device = openLoaded(path_);
    // Sizes must match in both directions: register 3 is refused into 4 bytes here and accepted
    // into 2 in BufferedRequestsReportTheirOutputSize, and a configuration of 17 bytes is refused
    // where 18 pass.
    const Call calls[] = {
        {"setup of 1,049 bytes", IoctlSetupChannel1, SetupBytes(4, 1049), 0},
        {"setup of 1,051 bytes", IoctlSetupChannel1, SetupBytes(4, 1051), 0},
        {"setup with no input", IoctlSetupChannel0, {}, 0},
        {"setup of 0 coefficients", IoctlSetupChannel1, SetupBytes(0), 0},
        {"setup of 257 coefficients", IoctlSetupChannel0, SetupBytes(257), 0},
        {"status mode 3", IoctlSetStatusMode, {3}, 0},
        {"status mode in 4 bytes", IoctlSetStatusMode, {1, 0, 0, 0}, 0},
        {"abort of pipe 3", IoctlAbortReadPipe, {3}, 0},
        {"abort pipe in 4 bytes", IoctlAbortReadPipe, {0, 0, 0, 0}, 0},
        {"tuning word of 3 bytes", IoctlSetTuningWord1, {1, 2, 3}, 0},
        {"phase word of 5 bytes", IoctlSetPhaseShiftWord0, {1, 2, 3, 4, 5}, 0},
        {"sync arm of 2 bytes", IoctlArmSync, {1, 0}, 0},
        {"ADC control of 4 bytes", IoctlWriteAdcControl, {1, 0, 0, 0}, 0},
        {"com port at 0 baud", IoctlOpenComPort, BytesOf(uint32_t{0}), 0},
        {"com port at 381 baud", IoctlOpenComPort, BytesOf(uint32_t{381}), 0},
        {"com port above 25 MBd", IoctlOpenComPort, BytesOf(uint32_t{25'000'001}), 0},
        {"driver version into 3 bytes", IoctlGetDriverVersion, {}, 3},
        {"device config into 17 bytes", IoctlGetDeviceConfig, {}, 17},
        {"interface into 0 bytes", IoctlGetInterface, {}, 0},
        {"register 3 into 4 bytes", IoctlReadRegister3, {}, 4},
        {"sync state into 2 bytes", IoctlGetSyncState, {}, 2},
        {"sample read with no buffer", IoctlReadChannel1, {}, 0},
        {"raw read with no buffer", IoctlReadPipeOf(0), {}, 0},
        {"raw write with no buffer", IoctlWritePipeOf(0), {}, 0},
        {"FPGA load with no image", IoctlLoadFpga, {}, 0},
    };
    // Taken before the loop and compared after it, to show that no refused request caused status
    // traffic.
    const size_t statusBytes = receiver().statusBytes().size();
    receiver().recordRegisterWrites(true);
    for (const Call& call : calls) {
        EXPECT_EQ(Send(device, call), (Outcome{87, 0})) << call.Name;
        // Taking the writes empties the record, so a stray write is charged to the row that caused
        // it and not to the next one.
        EXPECT_TRUE(receiver().takeRegisterWrites().empty()) << call.Name;
    }
    EXPECT_EQ(receiver().statusBytes().size(), statusBytes);
    // A run without a setup gives 31 (ERROR_GEN_FAILURE). Had one of the malformed setups armed
    // its channel, the run would have succeeded.
    EXPECT_EQ(request(device, IoctlRunChannel1).Error, 31u) << "no setup went through";
    EXPECT_EQ(request(device, IoctlRunChannel0).Error, 31u) << "no setup went through";
}

TEST_F(DeviceControl, SetupTakesOneUpToTwoHundredFiftySixCoefficients) {
    HANDLE device = openLoaded(path_);
    // Both ends of the accepted range; 0 and 257 are refused in the test above.
    for (uint32_t count : {1u, 256u}) {
        const std::vector<uint8_t> setup = SetupBytes(count);
        EXPECT_EQ(request(device, IoctlSetupChannel1, setup.data(), DWORD(setup.size())),
                  Outcome{});
        EXPECT_EQ(receiver().channel(1).Coefficients.size(), count);
        // The stop releases the channel, which is armed but was never run. Without it the second
        // setup would be refused as busy (170).
        EXPECT_EQ(request(device, IoctlStopChannel1), Outcome{});
    }
}

TEST_F(DeviceControl, CodesOutsideTheProtocolAreInvalidDeviceRequests) {
    HANDLE device = openLoaded(path_);
    // These give 1 (ERROR_INVALID_FUNCTION), not 87, so an unknown code can be told from a known
    // one with bad sizes. In a control code the two lowest bits are the transfer method, which is
    // why OR with 3 turns a known function into a different code. The upper 16 bits are the device
    // type.
    const Call calls[] = {
        {"write serial number",
         IoctlWriteSerialNumber,
         {'S', 'N', '0', '0', '0', '0', '0', '1'},
         0},
        {"unused function", K317ControlCode(0xBFF, K317MethodBuffered), {}, 0},
        {"known function, other method", IoctlGetDriverVersion | 3, {}, 4},
        {"other device type", 0x00122800, {}, 4},
    };
    for (const Call& call : calls)
        EXPECT_EQ(Send(device, call), (Outcome{1, 0})) << call.Name;
}

TEST_F(DeviceControl, GatedRequestsWaitForTheFpgaLoad) {
    // Opened without a load, which is the state under test.
    HANDLE device = open(path_);
    const std::vector<uint8_t> setup = SetupBytes(4);
    const std::vector<uint8_t> word = BytesOf(uint32_t{0x12345678});
    // The sizes and values in these rows are valid, so 21 (ERROR_NOT_READY) can only come from the
    // gate and not from a parameter check.
    const Call gated[] = {
        {"register 3", IoctlReadRegister3, {}, 2},
        {"sync arm", IoctlArmSync, word, 0},
        {"sync state", IoctlGetSyncState, {}, 4},
        {"sync fire", IoctlFireSync, word, 0},
        {"ADC busy", IoctlIsAdcBusy, {}, 4},
        {"ADC status", IoctlGetAdcStatus, {}, 2},
        {"ADC control", IoctlWriteAdcControl, {0, 1}, 0},
        {"com port open", IoctlOpenComPort, BytesOf(uint32_t{115200}), 0},
        {"com port close", IoctlCloseComPort, {}, 0},
        {"com port opened", IoctlIsComPortOpened, {}, 4},
        {"com port read", IoctlReadComPort, {}, 3},
        {"com port write", IoctlWriteComPort, {1, 2, 3}, 0},
        {"com bytes received", IoctlGetComRxWaiting, {}, 4},
        {"com bytes to send", IoctlGetComTxWaiting, {}, 4},
        {"setup 1", IoctlSetupChannel1, setup, 0},
        {"setup 0", IoctlSetupChannel0, setup, 0},
        {"run 1", IoctlRunChannel1, {}, 0},
        {"run 0", IoctlRunChannel0, {}, 0},
        {"tuning 1", IoctlSetTuningWord1, word, 0},
        {"tuning 0", IoctlSetTuningWord0, word, 0},
        {"phase 1", IoctlSetPhaseShiftWord1, word, 0},
        {"phase 0", IoctlSetPhaseShiftWord0, word, 0},
    };
    for (const Call& call : gated)
        EXPECT_EQ(Send(device, call), (Outcome{21, 0})) << call.Name;

    // Stopping a channel that was never set up succeeds, so callers may stop without knowing the
    // state. Only the error is compared below, since the rows return different byte counts.
    const Call ungated[] = {
        {"driver version", IoctlGetDriverVersion, {}, 4},
        {"status mode", IoctlSetStatusMode, {0}, 0},
        {"ADC initialisation", IoctlInitAdc, {}, 0},
        {"calibration", IoctlReadCalibration, {}, 32},
        {"stop 1", IoctlStopChannel1, {}, 0},
        {"stop 0", IoctlStopChannel0, {}, 0},
        {"abort pipe 2", IoctlAbortReadPipe, {2}, 0},
    };
    for (const Call& call : ungated)
        EXPECT_EQ(Send(device, call).Error, 0u) << call.Name;
    std::vector<uint8_t> samples(16384);
    // A sample read is not held back by the FPGA gate: it fails with 31 because the channel is not
    // running, the same answer as after a load.
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, samples.data(), 16384).Error, 31u);
}

// With the FPGA loaded but no setup, run and read fail with 31 while the tuning and phase words
// still get 21. IoctlForChannel turns the code for channel 1 into the one for channel c, so both
// channels go through the same checks.
TEST_F(DeviceControl, ChannelGatesOnceLoaded) {
    HANDLE device = openLoaded(path_);
    const uint32_t word = 0x01020304;
    std::vector<uint8_t> samples(16384);
    for (uint32_t c : {0u, 1u}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(request(device, IoctlForChannel(IoctlRunChannel1, c)).Error, 31u);
        EXPECT_EQ(requestWith(device, IoctlForChannel(IoctlSetTuningWord1, c), word).Error, 21u);
        EXPECT_EQ(requestWith(device, IoctlForChannel(IoctlSetPhaseShiftWord1, c), word).Error,
                  21u);
        EXPECT_EQ(request(device, IoctlForChannel(IoctlReadChannel1, c), nullptr, 0, samples.data(),
                          16384)
                      .Error,
                  31u);
    }
}

TEST_F(DeviceControl, SecondSetupOfAnArmedChannelIsBusyAndChangesNothing) {
    HANDLE device = openLoaded(path_);
    const StartParams first = startParams(1);
    ASSERT_EQ(request(device, IoctlSetupChannel1, &first, sizeof first), Outcome{});
    // Taken after the first setup, as the state that the refused one must leave in place.
    const k317usb::ChannelSnapshot before = receiver().channel(1);

    // Differs from the first in coefficient count, tuning word and phase word, so anything taken
    // over from it would show in the snapshot comparison.
    StartParams second = startParams(1, 9);
    second.TuningWord = 0x11111111;
    second.PhaseShiftWord = 0x22222222;
    receiver().recordRegisterWrites(true);
    // 170 is ERROR_BUSY: an armed channel has to be stopped before it takes another setup.
    EXPECT_EQ(request(device, IoctlSetupChannel1, &second, sizeof second), (Outcome{170, 0}));
    EXPECT_TRUE(receiver().takeRegisterWrites().empty());
    EXPECT_EQ(receiver().channel(1).Registers, before.Registers);
    EXPECT_EQ(receiver().channel(1).Coefficients, before.Coefficients);

    // The run writes the control word of the first setup; a retune keeps the first's phase.
    EXPECT_EQ(request(device, IoctlRunChannel1), Outcome{});
    // The record was emptied after the refused setup, so this list holds the run's writes alone:
    // one write, to register 32, with the first header word 0x0011.
    EXPECT_EQ(receiver().takeRegisterWrites(),
              (std::vector<k317usb::RegisterWrite>{{32, first.ChannelHeader[0]}}));
}

TEST_F(DeviceControl, LoadNeedsAnActiveDevice) {
    HANDLE device = open(path_);
    // The system goes to sleep and back to working before the load. The return to working is not
    // enough by itself: the load is still refused with 21 and the FPGA stays unconfigured.
    ASSERT_EQ(plugged().node().setSystemPower(kSystemSleeping3), kStatusSuccess);
    ASSERT_EQ(plugged().node().setSystemPower(kSystemWorking), kStatusSuccess);
    const std::vector<uint8_t> image = fpgaImage();
    // The image travels in the output buffer, whose parameter is not const, hence the cast.
    EXPECT_EQ(request(device, IoctlLoadFpga, nullptr, 0, const_cast<uint8_t*>(image.data()),
                      DWORD(image.size())),
              (Outcome{21, 0}));
    EXPECT_EQ(receiver().fpgaState(), k317usb::FpgaState::Unconfigured);
}

TEST_F(DeviceControl, ReadOfAChannelStoppedByAnotherThreadIsUnsuccessful) {
    // Nothing advances this clock, so no samples arrive and the read stays pending until the stop
    // ends it.
    auto clock = std::make_shared<k317usb::ManualClock>();
    HANDLE device = openLoaded(plug({}, clock));
    startChannel(device, 1);
    std::vector<uint8_t> samples(16384);
    PendingRequest first(device, IoctlReadChannel1, nullptr, 0, samples.data(), 16384);
    ASSERT_TRUE(first.pended());
    // The stop is sent from a different thread than the read, so ending the read must not depend
    // on which thread issued it. The join makes sure the stop has returned before the outcome is
    // looked at.
    std::thread stopper([&] { EXPECT_EQ(request(device, IoctlStopChannel1), Outcome{}); });
    stopper.join();
    // The pending read ends with 995 (ERROR_OPERATION_ABORTED) and no bytes, while a read issued
    // after the stop fails at once with 31. The readers in the next test use this difference to
    // know when to leave.
    EXPECT_EQ(first.wait(), (Outcome{995, 0}));
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, samples.data(), 16384),
              (Outcome{31, 0}));
}

TEST_F(DeviceControl, StopEndsTheReadsOfEveryThreadAndRefusesLaterOnes) {
    auto clock = std::make_shared<k317usb::ManualClock>();
    HANDLE device = openLoaded(plug({}, clock));
    constexpr int kReaders = 4;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        startChannel(device, 1);
        std::atomic<int> pending{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t)
            readers.emplace_back([&] {
                std::vector<uint8_t> buffer(16384);
                // Each reader issues reads until one is refused with 31. An aborted read is
                // answered with another read, so the loop also covers reads that arrive while the
                // stop is under way.
                for (;;) {
                    PendingRequest read(device, IoctlReadChannel1, nullptr, 0, buffer.data(),
                                        16384);
                    // Adds 1 for a read that pended and 0 for one that failed at once. With the
                    // clock standing still no pended read ends before the stop, so a total of 4
                    // means that each reader has one outstanding.
                    pending += read.pended();
                    const Outcome outcome = read.wait();
                    if (outcome.Error == 31)
                        return;
                    EXPECT_EQ(outcome, (Outcome{995, 0}));
                }
            });
        // The stop must find all four reads pending; sent earlier, it could miss readers that had
        // not started.
        while (pending < kReaders)
            std::this_thread::yield();
        // Register traffic on the same handle meanwhile.
        uint32_t state;
        // Four reads are outstanding on this handle, and a register request must still complete
        // without waiting for them.
        EXPECT_EQ(request(device, IoctlGetSyncState, nullptr, 0, &state, 4), (Outcome{0, 4}));
        EXPECT_EQ(request(device, IoctlStopChannel1), Outcome{});
        // Joined before the next round starts the channel again, or a late reader could read from
        // the new stream and never see 31.
        for (std::thread& reader : readers)
            reader.join();
    }
}

TEST_F(DeviceControl, BufferedRequestsReportTheirOutputSize) {
    HANDLE device = openLoaded(path_);
    // OutLength is both the buffer size and the expected byte count. The com port is never opened
    // here, yet a read of 5 reports 5 and a read of 0 succeeds with 0.
    const Call calls[] = {
        {"driver version", IoctlGetDriverVersion, {}, 4},
        {"interface", IoctlGetInterface, {}, 1},
        {"interface variant", IoctlGetInterfaceVariant, {}, 1},
        {"device config", IoctlGetDeviceConfig, {}, 18},
        {"connected", IoctlIsConnected, {}, 4},
        {"register 3", IoctlReadRegister3, {}, 2},
        {"sync state", IoctlGetSyncState, {}, 4},
        {"ADC busy", IoctlIsAdcBusy, {}, 4},
        {"ADC status", IoctlGetAdcStatus, {}, 2},
        {"com port opened", IoctlIsComPortOpened, {}, 4},
        {"com bytes received", IoctlGetComRxWaiting, {}, 4},
        {"com bytes to send", IoctlGetComTxWaiting, {}, 4},
        {"com port read of 5", IoctlReadComPort, {}, 5},
        {"com port read of 0", IoctlReadComPort, {}, 0},
        {"calibration of 32", IoctlReadCalibration, {}, 32},
        {"calibration of 16", IoctlReadCalibration, {}, 16},
        // Requests without an output report nothing, whatever buffer they are given.
        {"sync arm", IoctlArmSync, BytesOf(uint32_t{0}), 8},
        {"status mode", IoctlSetStatusMode, {0}, 4},
        {"stop", IoctlStopChannel0, {}, 4},
    };
    for (const Call& call : calls) {
        // These three codes must report 0 bytes even with a buffer: the sync arm is given 8 bytes
        // and still reports 0.
        const bool hasOutput = call.Code != IoctlArmSync && call.Code != IoctlSetStatusMode &&
                               call.Code != IoctlStopChannel0;
        EXPECT_EQ(Send(device, call), (Outcome{0, hasOutput ? call.OutLength : 0})) << call.Name;
    }
}

TEST_F(DeviceControl, RawTransfersReportTheBytesMoved) {
    HANDLE device = openLoaded(path_);
    // A register read by hand: its command out of pipe 0 (endpoint 0x01), its reply into pipe
    // 2 (endpoint 0x83).
    uint8_t command[2] = {0x03, 0xC0};
    // A raw write also takes its data from the output buffer, so the input stays null.
    EXPECT_EQ(request(device, IoctlWritePipeOf(0), nullptr, 0, command, 2), (Outcome{0, 2}));
    std::vector<uint8_t> reply(1024);
    // The buffer has room for 1,024 bytes, but the count is that of the 6-byte reply, not of the
    // buffer.
    EXPECT_EQ(request(device, IoctlReadPipeOf(2), nullptr, 0, reply.data(), 1024), (Outcome{0, 6}));
    // The register value is split over bytes 2 and 4, low byte first: 0x17 and 0x03 give 0x17 |
    // 0x0300 = 0x0317.
    EXPECT_EQ(reply[2] | reply[4] << 8, 0x0317);

    startChannel(device, 1);
    // Cuts one transfer on endpoint 0x82 to 1,000 bytes. The first read reports that short count
    // as a success, and the second is back to the full 16,384.
    receiver().shortenTransfers(0x82, 1, 1000);
    std::vector<uint8_t> samples(16384);
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, samples.data(), 16384),
              (Outcome{0, 1000}));
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, samples.data(), 16384),
              (Outcome{0, 16384}));
}

TEST_F(DeviceControl, SetupClearsAStalledSamplePipe) {
    HANDLE device = openLoaded(path_);
    receiver().haltEndpoint(0x82);
    std::vector<uint8_t> samples(16384);
    // A raw read of pipe 1 shows that the halt is really in force, so the later success means
    // something.
    EXPECT_EQ(request(device, IoctlReadPipeOf(1), nullptr, 0, samples.data(), 16384),
              (Outcome{31, 0}));
    // The test itself never resets the pipe. The full read that follows shows that the halt was
    // cleared within the setup and run.
    startChannel(device, 1);
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, samples.data(), 16384),
              (Outcome{0, 16384}));
}

TEST_F(DeviceControl, CalibrationTableComesWhole) {
    // No FPGA load is needed to read the table.
    HANDLE device = open(path_);
    uint8_t table[32] = {};
    ASSERT_EQ(request(device, IoctlReadCalibration, nullptr, 0, table, 32), (Outcome{0, 32}));
    uint32_t frequency;
    int16_t value;
    // Offsets 24 and 28 lie in the last 8 of the 32 bytes, so a transfer that brought only the
    // start of the table would fail here. memcpy avoids reading through a misaligned pointer.
    std::memcpy(&frequency, table + 24, 4);
    std::memcpy(&value, table + 28, 2);
    EXPECT_EQ(frequency, 90'000'000u);
    EXPECT_EQ(value, 2300);
}

// The largest sample read follows the connection: 3 MiB on USB 2, 32 MiB on USB 3.
struct Connection {
    uint16_t BcdUsb;
    uint32_t MaxRead;
    uint8_t Interface;
};

// Derives from DriverFixture and not DeviceControl because each case has to set the USB version
// before its receiver is plugged in.
class DeviceControlConnection : public DriverFixture,
                                public testing::WithParamInterface<Connection> {};

TEST_P(DeviceControlConnection, InterfaceByteAndLargestSampleRead) {
    k317usb::ReceiverConfig config;
    config.BcdUsb = GetParam().BcdUsb;
    auto clock = std::make_shared<k317usb::ManualClock>();
    HANDLE device = openLoaded(plug(config, clock));
    // 0xEE is neither of the expected values 0 and 1, so a request that succeeds without writing
    // its byte is caught.
    uint8_t interface = 0xEE, variant = 0xEE;
    uint8_t deviceConfig[18] = {};
    EXPECT_EQ(request(device, IoctlGetInterface, nullptr, 0, &interface, 1), (Outcome{0, 1}));
    EXPECT_EQ(request(device, IoctlGetInterfaceVariant, nullptr, 0, &variant, 1), (Outcome{0, 1}));
    EXPECT_EQ(request(device, IoctlGetDeviceConfig, nullptr, 0, deviceConfig, 18),
              (Outcome{0, 18}));
    EXPECT_EQ(interface, GetParam().Interface);
    EXPECT_EQ(variant, GetParam().Interface);
    EXPECT_EQ(deviceConfig[0], GetParam().Interface);

    startChannel(device, 1);
    const uint32_t max = GetParam().MaxRead;
    // One byte more than the limit, so that the oversized read is backed by a real buffer of that
    // length.
    std::vector<uint8_t> samples(max + 1);
    // One byte over is refused at once: 3,145,729 on USB 2. The limit itself is accepted below,
    // and with the clock standing still that shows as a pending read.
    EXPECT_EQ(request(device, IoctlReadChannel1, nullptr, 0, samples.data(), max + 1),
              (Outcome{87, 0}));
    PendingRequest largest(device, IoctlReadChannel1, nullptr, 0, samples.data(), max);
    EXPECT_TRUE(largest.pended());
    // Ends the largest read before its buffer goes out of scope.
    EXPECT_EQ(request(device, IoctlStopChannel1), Outcome{});
    EXPECT_EQ(largest.wait(), (Outcome{995, 0}));
}

// 0x0310 checks that a version above 0x0300 is treated as USB 3 too.
INSTANTIATE_TEST_SUITE_P(Usb2AndUsb3, DeviceControlConnection,
                         testing::Values(Connection{0x0200, 3'145'728, 0},
                                         Connection{0x0300, 33'554'432, 1},
                                         Connection{0x0310, 33'554'432, 1}),
                         [](const auto& info) {
                             // A name such as bcdUSB0200 takes 11 bytes with its terminator. Test
                             // names may hold only letters, digits and underscores.
                             char name[16];
                             std::snprintf(name, sizeof name, "bcdUSB%04X", info.param.BcdUsb);
                             return std::string(name);
                         });

} // namespace
} // namespace k317driver_test
