// What the driver says to the receiver's USB device: the chunked FPGA download, the vendor
// requests with their time-out, the configuration it selects, and allocation failures.
#include "driver_fixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace k317driver_test {
namespace {

// The tests hand these request codes to setControlFault to choose which control transfer is
// stalled or left unanswered.
constexpr uint8_t kFpgaRequest = 0xC1;
constexpr uint8_t kIdentityRequest = 0xC3;
constexpr uint8_t kCalibrationRequest = 0xC4;

// An image of `size` bytes that the receiver takes as its own.
k317usb::FpgaImage ImageOf(uint32_t size) {
    // The product i * 7 alone repeats after 256 bytes, so each 512-byte block would look like the
    // one before. Adding i >> 9 shifts the pattern per block: byte 0 is 0, while byte 512 is 3584
    // + 1, which is 1 in eight bits. Neighbouring blocks that are swapped or sent twice therefore
    // give a different image.
    return {size, [](uint32_t i) { return uint8_t(i * 7 + (i >> 9)); }};
}

// Evaluates the same generator that the receiver's configuration holds, so the bytes sent and the
// bytes expected cannot drift apart.
std::vector<uint8_t> BytesOf(const k317usb::FpgaImage& image) {
    std::vector<uint8_t> bytes(image.Size);
    for (uint32_t i = 0; i < image.Size; ++i)
        bytes[i] = image.ByteAt(i);
    return bytes;
}

// The image travels in the request's output buffer and the input stays empty. It is taken by value
// because that buffer has to be writable.
Outcome Load(HANDLE device, std::vector<uint8_t> image) {
    return DriverFixture::request(device, IoctlLoadFpga, nullptr, 0, image.data(),
                                  DWORD(image.size()));
}

// Only error 21, the system's "not ready", counts as a closed gate. A request that gets past the
// gate and then fails for another reason still reads as open. The state itself is not looked at.
bool FpgaGateOpen(HANDLE device) {
    uint32_t state;
    return DriverFixture::request(device, IoctlGetSyncState, nullptr, 0, &state, 4).Error != 21u;
}

class UsbTransfers : public DriverFixture {};

// The receiver configures its FPGA only from chunks whose first and last flags and length
// fields are right, so a configured FPGA shows the whole chunk sequence was.
class FpgaDownload : public DriverFixture, public testing::WithParamInterface<uint32_t> {};

TEST_P(FpgaDownload, ImageConfiguresTheFpgaAndOpensTheGate) {
    k317usb::ReceiverConfig config;
    config.ExpectedFpga = ImageOf(GetParam());
    HANDLE device = open(plug(config));
    {
        // The clock lives in this scope alone, so its elapsed time belongs to the one load and can
        // be compared exactly.
        k317kernel::ManualClock kernelClock;
        EXPECT_EQ(Load(device, BytesOf(config.ExpectedFpga)), Outcome{});
        EXPECT_EQ(kernelClock.elapsed(), std::chrono::milliseconds(50)) << "the settling wait";
    }
    ASSERT_EQ(receiver().fpgaState(), k317usb::FpgaState::Configured);
    EXPECT_TRUE(FpgaGateOpen(device));
    // A loaded FPGA may be loaded again.
    EXPECT_EQ(Load(device, BytesOf(config.ExpectedFpga)), Outcome{});
    EXPECT_EQ(receiver().fpgaState(), k317usb::FpgaState::Configured);
}

// The gate is checked open before the fault is set, so the closed gate at the end can come only
// from the failed reload. A stall shows up as error 31 with no bytes transferred.
TEST_F(UsbTransfers, AFailedReloadClosesTheGateOfALoadedFpga) {
    HANDLE device = openLoaded(plug());
    ASSERT_TRUE(FpgaGateOpen(device));
    receiver().setControlFault(kFpgaRequest, k317usb::ControlFault::Stall);
    EXPECT_EQ(Load(device, fpgaImage()), (Outcome{31, 0}));
    EXPECT_FALSE(FpgaGateOpen(device));
}

// The sizes lie just below, on and just above multiples of 512, where a last, partial or single
// block is easily miscounted. The largest is 1403 * 512 + 233, a long run that ends in a partial
// block.
INSTANTIATE_TEST_SUITE_P(ChunkBoundaries, FpgaDownload,
                         testing::Values(1u, 511u, 512u, 513u, 1024u, 1025u, 718'569u));

TEST_F(UsbTransfers, FailedDownloadLeavesTheGateClosed) {
    // Fault is applied to a freshly plugged receiver before Image is loaded. The two image cases
    // use an empty fault, so there the content alone makes the download fail.
    struct Case {
        const char* Name;
        std::function<void(k317usb::SimulatedReceiver&)> Fault;
        std::vector<uint8_t> Image;
    };
    std::vector<uint8_t> corrupt = fpgaImage();
    // One byte is inverted and the length kept, which tells this case apart from the short image:
    // the chunk sequence is complete and the data is wrong.
    corrupt[100'000] ^= 0xFF;
    const Case cases[] = {
        {"stalled chunks",
         [](auto& r) { r.setControlFault(kFpgaRequest, k317usb::ControlFault::Stall); },
         fpgaImage()},
        {"a short image", [](auto&) {}, std::vector<uint8_t>(513, 0)},
        {"a corrupt image", [](auto&) {}, corrupt},
    };
    // Each round plugs one more receiver, and receiver(index) must name the newest. The index
    // therefore has to advance once per plug, in the same order.
    size_t plugged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HANDLE device = open(plug());
        c.Fault(receiver(plugged++));
        {
            k317kernel::ManualClock kernelClock;
            EXPECT_EQ(Load(device, c.Image), (Outcome{31, 0}));
            // The 50 ms wait belongs to a successful download. A failed one has to return without
            // any time passing on the kernel clock.
            EXPECT_EQ(kernelClock.elapsed(), std::chrono::nanoseconds(0)) << "no settling wait";
        }
        EXPECT_FALSE(FpgaGateOpen(device));
        close(device);
    }
}

TEST_F(UsbTransfers, ImageThatCannotBeMappedIsOutOfResources) {
    HANDLE device = open(plug());
    // The switch outlives this statement, so it is turned off straight after the load. Otherwise
    // the sync-state request below and the teardown would run with failing mappings too.
    k317kernel::FailSystemMappings(true);
    const Outcome outcome = Load(device, fpgaImage());
    k317kernel::FailSystemMappings(false);
    EXPECT_EQ(outcome, (Outcome{1450, 0}));
    // An untouched receiver shows that the mapping failure, error 1450, came before any download
    // could configure the FPGA.
    EXPECT_EQ(receiver().fpgaState(), k317usb::FpgaState::Unconfigured);
    EXPECT_FALSE(FpgaGateOpen(device));
}

// Copies the object bytes of the start parameters into a vector, so they outlive the local
// structure and can serve as plain request input.
std::vector<uint8_t> SetupBytes() {
    const StartParams start = DriverFixture::startParams(1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&start);
    return {bytes, bytes + sizeof start};
}

// A transfer the device never answers is cancelled at its time-out, and no request is left.
// Operations of several transfers stop at the first that fails: one more would wait again.
struct Unanswered {
    const char* Name;
    std::function<void(k317usb::SimulatedReceiver&)> Fault;
    DWORD Code;
    std::vector<uint8_t> In;
    // Size of a zero-filled output buffer. For the FPGA case that buffer is also the image sent,
    // which is why it is 718,569 bytes long.
    DWORD OutLength;
    // The exact time-out expected: the request must still be waiting one millisecond earlier.
    std::chrono::milliseconds Limit;
    DWORD Error;
};

TEST_F(UsbTransfers, UnansweredTransfersEndAtTheirTimeOut) {
    using k317usb::ControlFault;
    using std::chrono::milliseconds;
    constexpr uint8_t kClearFeature = 1; // the device's half of a pipe reset
    const auto noAnswer = [](uint8_t request) {
        return [request](k317usb::SimulatedReceiver& r) {
            r.setControlFault(request, ControlFault::NoAnswer);
        };
    };
    const auto silentEndpoint = [](uint8_t endpoint) {
        return [endpoint](k317usb::SimulatedReceiver& r) { r.setNoAnswer(endpoint, true); };
    };
    // One device serves the whole table and no fault is lifted between rows. A row may therefore
    // use only transfers that no earlier row has silenced, unless that silence is the very fault
    // it tests. Keep this in mind when adding or reordering rows.
    const Unanswered cases[] = {
        {"calibration read",
         noAnswer(kCalibrationRequest),
         IoctlReadCalibration,
         {},
         32,
         milliseconds(5000),
         121},
        // Its status is not used: the channel is armed all the same.
        {"pipe reset after setup", noAnswer(kClearFeature), IoctlSetupChannel1, SetupBytes(), 0,
         milliseconds(1000), 0},
        {"register reply",
         silentEndpoint(0x83),
         IoctlReadRegister3,
         {},
         2,
         milliseconds(5000),
         121},
        // A failed divisor write is reported as unsuccessful, whatever the reason.
        {"com port divisor",
         silentEndpoint(0x01),
         IoctlOpenComPort,
         {0x00, 0xC2, 0x01, 0x00},
         0,
         milliseconds(5000),
         31},
        {"com port data",
         silentEndpoint(0x01),
         IoctlWriteComPort,
         {1, 2, 3},
         0,
         milliseconds(5000),
         121},
        {"ADC initialisation", silentEndpoint(0x01), IoctlInitAdc, {}, 0, milliseconds(5000), 121},
        {"tuning word",
         silentEndpoint(0x01),
         IoctlSetTuningWord1,
         {1, 2, 3, 4},
         0,
         milliseconds(5000),
         121},
        // Last: a download that fails closes the FPGA gate for the requests after it.
        {"FPGA chunk", noAnswer(kFpgaRequest), IoctlLoadFpga, {}, 718'569, milliseconds(5000), 121},
    };
    HANDLE device = openLoaded(plug());
    for (const Unanswered& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Fault(receiver());
        k317kernel::ManualClock kernelClock;
        // Taken before the request starts. A higher count later shows that the new request has
        // reached its wait.
        const size_t blockedBefore = k317kernel::BlockedWaiters();
        // The request blocks until the clock is moved, so it needs a thread of its own while this
        // one moves the clock.
        auto outcome = std::async(std::launch::async, [&] {
            std::vector<uint8_t> out(c.OutLength);
            return request(device, c.Code, c.In.data(), DWORD(c.In.size()), out.data(),
                           c.OutLength);
        });
        // Time may advance only once the wait has begun; otherwise the time-out would be counted
        // from a later moment and the checks below would be off. The second condition ends the
        // loop for a request that finishes without blocking.
        while (k317kernel::BlockedWaiters() <= blockedBefore &&
               outcome.wait_for(milliseconds(0)) != std::future_status::ready)
            std::this_thread::yield();
        // Stops one millisecond short, for example at 4999 of 5000. The 50 ms of real time that
        // follow give a request that ends too early the chance to show it.
        kernelClock.advance(c.Limit - milliseconds(1));
        EXPECT_EQ(outcome.wait_for(milliseconds(50)), std::future_status::timeout);
        kernelClock.advance(milliseconds(1));
        const bool ended = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The future of std::async waits for its task when destroyed. If the failing assertion
        // returned with the request still blocked, the test would hang instead of reporting.
        if (!ended)
            kernelClock.advance(std::chrono::hours(1)); // lets the request go: the test failed
        ASSERT_TRUE(ended) << "still waiting after the time-out";
        EXPECT_EQ(outcome.get(), (Outcome{c.Error, 0}));
        EXPECT_EQ(driverBlocks("Irp "), 0u);
        EXPECT_EQ(driverBlocks(), 0u);
    }
}

// A serial number of nine characters is cut to eight, which fill bytes 9 to 16 of the block, and
// byte 17 stays zero as the terminator. Bytes 1 and 2 hold a little-endian number, so 0x0102 is
// stored as 02 01.
TEST_F(UsbTransfers, IdentityBlockKeepsEightSerialCharacters) {
    k317usb::ReceiverConfig config;
    config.SerialNumber = "ABCDEFGHI";
    HANDLE device = open(plug(config));
    uint8_t identity[18];
    ASSERT_EQ(request(device, IoctlGetDeviceConfig, nullptr, 0, identity, 18), (Outcome{0, 18}));
    EXPECT_EQ(identity[1] | identity[2] << 8, 0x0102);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(identity + 9), 8), "ABCDEFGH");
    EXPECT_EQ(identity[17], 0);
}

TEST_F(UsbTransfers, UnreadableIdentityBlockIsLeftAsItWas) {
    const std::string path = plug();
    receiver().setControlFault(kIdentityRequest, k317usb::ControlFault::Stall);
    // The plug has already started the device once without a fault. Stopping and starting it makes
    // the driver meet the stall, and the serial number read back must be the one from before.
    ASSERT_EQ(plugged().node().stop(), kStatusSuccess);
    ASSERT_EQ(plugged().node().start(), kStatusSuccess);
    HANDLE device = open(path);
    uint8_t identity[18];
    ASSERT_EQ(request(device, IoctlGetDeviceConfig, nullptr, 0, identity, 18), (Outcome{0, 18}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(identity + 9), 8), "SIM00001");
}

// The fault is set while the device is stopped, so the start itself meets it. Lifting it and
// starting again shows that a failed start leaves a device that can still be started.
TEST_F(UsbTransfers, StartFailsWithoutTheDeviceDescriptor) {
    constexpr uint8_t kGetDescriptor = 6;
    constexpr int32_t kStatusUnsuccessful = int32_t(0xC0000001u);
    plug();
    ASSERT_EQ(plugged().node().stop(), kStatusSuccess);
    receiver().setControlFault(kGetDescriptor, k317usb::ControlFault::Stall);
    EXPECT_EQ(plugged().node().start(), kStatusUnsuccessful);
    receiver().setControlFault(kGetDescriptor, k317usb::ControlFault::None);
    EXPECT_EQ(plugged().node().start(), kStatusSuccess);
}

// Values are the configuration values the receiver offers, in order. Selected is the one the
// driver should leave active, with 0 for none, as in the USB standard.
struct Configurations {
    std::vector<uint8_t> Values;
    uint8_t Selected;
};

class UsbConfiguration : public DriverFixture,
                         public testing::WithParamInterface<Configurations> {};

TEST_P(UsbConfiguration, OnlyConfigurationValueOneIsSelected) {
    k317usb::ReceiverConfig config;
    config.ConfigurationValues = GetParam().Values;
    const std::string path = plug(config);
    // Even a device without a usable configuration must start, so the missing configuration shows
    // only in the later requests.
    EXPECT_EQ(plugged().plugStatus(), kStatusSuccess) << "the start does not depend on it";
    EXPECT_EQ(receiver().configurationValue(), GetParam().Selected);
    HANDLE device = open(path);
    // The FPGA goes over the default pipe; the registers need the bulk pipes.
    EXPECT_EQ(Load(device, fpgaImage()), Outcome{});
    uint16_t value = 0;
    const Outcome status = request(device, IoctlReadRegister3, nullptr, 0, &value, 2);
    if (GetParam().Selected) {
        EXPECT_EQ(status, (Outcome{0, 2}));
        EXPECT_EQ(value, 0x0317);
    } else {
        // The stack knows no such pipe.
        EXPECT_EQ(status, (Outcome{87, 0}));
        // A raw pipe read is tried as well as the register, so both ways to a missing pipe are
        // shown to fail with error 87.
        std::vector<uint8_t> buffer(512);
        EXPECT_EQ(request(device, IoctlReadPipeOf(0), nullptr, 0, buffer.data(), 512),
                  (Outcome{87, 0}));
    }
}

// The pair 2, 1 shows that value one is found when it is not the first. The last two sets lack it,
// so nothing is selected.
INSTANTIATE_TEST_SUITE_P(ConfigurationValues, UsbConfiguration,
                         testing::Values(Configurations{{1}, 1}, Configurations{{2, 1}, 1},
                                         Configurations{{2}, 0}, Configurations{{2, 3}, 0}));

// Every allocation of the driver's tag that a transfer needs fails in turn.
TEST_F(UsbTransfers, ExhaustedPoolFailsATransferAndLeavesNothingAllocated) {
    // This clock drives the simulated receiver and is never advanced here.
    auto clock = std::make_shared<k317usb::ManualClock>();
    HANDLE device = openLoaded(plug({}, clock));
    startChannel(device, 1);
    std::vector<uint8_t> buffer(16384);
    for (DWORD code : {IoctlReadChannel1, IoctlReadPipeOf(0), IoctlWritePipeOf(1)}) {
        // Rounds 0 and 1 fail the first and the second allocation. Both rounds expect an error, so
        // each transfer must make at least two allocations under the driver's tag. If a transfer
        // gains a third, raise this bound to cover it.
        for (int failing = 0; failing < 2; ++failing) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " allocation " << failing);
            int seen = 0;
            // The tag is compared first, so seen counts the driver's own allocations and no
            // others. With failing = 1 the first one passes and the second is refused. The lambda
            // refers to locals of this round and has to be removed before they go.
            k317kernel::SetPoolFailure([&](const std::string& tag, size_t) {
                return tag == kDriverTag && seen++ == failing;
            });
            const Outcome outcome = request(device, code, nullptr, 0, buffer.data(), 16384);
            k317kernel::SetPoolFailure({});
            EXPECT_EQ(outcome, (Outcome{1450, 0}));
            EXPECT_EQ(driverBlocks(), 0u);
            EXPECT_EQ(driverBlocks("Irp "), 0u);
        }
    }
    // The channel is still armed and reads again.
    PendingRequest read(device, IoctlReadChannel1, nullptr, 0, buffer.data(), 16384);
    EXPECT_TRUE(read.pended());
}

TEST_F(UsbTransfers, ExhaustedPoolDuringARegisterReadLeavesNoStaleReply) {
    HANDLE device = openLoaded(plug());
    struct Case {
        const char* Name;
        std::string Tag;
        int Failing; // which allocation of the tag fails
    } cases[] = {
        {"reply buffer", kDriverTag, 0},
        {"request", "Irp ", 1}, // the first is the caller's own request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int seen = 0;
        k317kernel::SetPoolFailure(
            [&](const std::string& tag, size_t) { return tag == c.Tag && seen++ == c.Failing; });
        uint32_t state = 0xAAAA;
        const Outcome failed = request(device, IoctlGetSyncState, nullptr, 0, &state, 4);
        k317kernel::SetPoolFailure({});
        EXPECT_EQ(failed, (Outcome{1450, 0}));
        EXPECT_EQ(driverBlocks(), 0u);
        EXPECT_EQ(driverBlocks("Irp "), 0u);
        uint16_t value = 0;
        // An answer left from the failed request would be first in line for this read, so the
        // value is checked as well as the status.
        EXPECT_EQ(request(device, IoctlReadRegister3, nullptr, 0, &value, 2), (Outcome{0, 2}));
        EXPECT_EQ(value, 0x0317) << "a reply left over was taken for this one";
    }
}

} // namespace
} // namespace k317driver_test
