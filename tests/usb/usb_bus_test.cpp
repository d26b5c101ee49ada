// Simulated receivers plugged into the USB bus below a function driver: URBs for descriptors,
// configuration and interface selection, vendor requests, the register protocol and sample
// reads on pipe handles, pipe abort and reset, time-outs and cancel, unplugging.
#include "bus_function_driver.h"

#include <k317usb_bus.h>
#include <k317usb_register_protocol.h>

#include "platform/fpga/k317_fpga_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace k317usb_test {
namespace {

using namespace k317usb;
using namespace std::chrono_literals;

// Bit 7 of an endpoint address gives the direction: set for transfers to the host (0x82, 0x83),
// clear for those to the device (0x01).
constexpr UCHAR kCommands = 0x01;
constexpr UCHAR kReplies = 0x83;
constexpr UCHAR kSamples1 = 0x82;

// Waits (in real time, briefly) until a thread is blocked in a kernel wait.
bool WaitForBlockedWaiter() {
    // The limit turns a waiter that never blocks into a failed assertion instead of a hung test.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (k317kernel::BlockedWaiters() == 0) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Looks for pool blocks that still carry the "Irp " tag, which means some IRP was allocated and
// not freed.
bool IrpsOutstanding() {
    const auto blocks = k317kernel::OutstandingPool(nullptr);
    return std::any_of(blocks.begin(), blocks.end(), [](auto& b) { return b.tag == "Irp "; });
}

// Fixture that owns a function driver, a manual clock and at most one plugged receiver. Tests talk
// to the device through URBs and use receiver() to set faults or look at its state from the other
// side.
class UsbBus : public testing::Test {
protected:
    void plug(ReceiverConfig config = ReceiverConfig{}) {
        // Overrides whatever pattern the caller's configuration has, since the sample checks rely
        // on numbered samples.
        config.Pattern = SamplePattern::Counter;
        plugged_ = std::make_unique<PluggedReceiver>(driver_.driver(), config, clock_);
        ASSERT_EQ(plugged_->plugStatus(), STATUS_SUCCESS);
        ASSERT_NE(BusFunctionDriver::device(), nullptr);
    }
    // Unplugs and waits for the removal before the receiver object goes away, then checks that
    // neither a device nor an IRP is left. A test that has already reset plugged_ skips the first
    // part but not the checks.
    void TearDown() override {
        if (plugged_) {
            plugged_->unplug();
            EXPECT_TRUE(plugged_->waitRemoved(10s));
            plugged_.reset();
        }
        EXPECT_EQ(BusFunctionDriver::device(), nullptr);
        EXPECT_FALSE(IrpsOutstanding());
    }

    SimulatedReceiver& receiver() { return plugged_->receiver(); }

    // Bit 7 of the endpoint picks the direction. On completion the URB's length field holds the
    // bytes actually moved, and `moved` receives it when it is not null.
    NTSTATUS bulk(UCHAR endpoint, void* data, ULONG length, ULONG* moved = nullptr) {
        URB urb =
            BusFunctionDriver::bulkTransfer(driver_.pipe(endpoint), endpoint & 0x80, data, length);
        const NTSTATUS status = driver_.submitSync(urb);
        if (moved)
            *moved = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
        return status;
    }
    void writeRegister(uint16_t reg, uint16_t value) {
        auto command = EncodeRegisterWrite(reg, value);
        ASSERT_EQ(bulk(kCommands, command.data(), command.size()), STATUS_SUCCESS);
    }
    // Sends the command on one pipe and collects its answer on another, so each command needs
    // exactly one read of kReplies; a reply left unread would be taken for the answer to the next
    // one.
    uint16_t readRegister(uint16_t reg) {
        auto command = EncodeRegisterRead(reg);
        EXPECT_EQ(bulk(kCommands, command.data(), command.size()), STATUS_SUCCESS);
        // Zeroed so that decoding works on defined bytes even after a failed read, which EXPECT
        // only records.
        UCHAR reply[1024] = {};
        ULONG moved = 0;
        EXPECT_EQ(bulk(kReplies, reply, sizeof reply, &moved), STATUS_SUCCESS);
        EXPECT_EQ(moved, 6u);
        return DecodeRegisterReply(reply);
    }
    NTSTATUS vendorOut(UCHAR request, USHORT value, void* data = nullptr, ULONG length = 0) {
        URB urb = BusFunctionDriver::vendorRequest(false, request, value, data, length);
        return driver_.submitSync(urb);
    }
    // The stand-in image in 512-byte chunks with the driver's chunk flags.
    NTSTATUS downloadFpga() {
        std::vector<UCHAR> image(K317FpgaImageSize);
        for (uint32_t i = 0; i < image.size(); ++i)
            image[i] = K317FpgaImageByte(i);
        NTSTATUS status = STATUS_SUCCESS;
        // Stops at the first chunk that fails and returns its status.
        for (uint32_t at = 0; at < image.size() && NT_SUCCESS(status); at += 512) {
            const uint32_t length = std::min<uint32_t>(512, image.size() - at);
            // The request value holds the length in its low 12 bits, with 0x8000 marking the first
            // chunk and 0x4000 the last. A first chunk of 512 bytes gives 0x8200, one in the
            // middle 0x0200. An image that fits in one chunk would get both flags.
            const USHORT flags =
                (at == 0 ? 0x8000 : 0) | (at + length == image.size() ? 0x4000 : 0);
            status =
                vendorOut(0xC1, static_cast<USHORT>(flags | (length & 0xFFF)), &image[at], length);
        }
        return status;
    }
    // Channel 1 at 25,000 samples a second (one every 40 us), counting.
    void startSlowChannel() {
        // The order matters: register writes go through a bulk pipe, whose handle exists only once
        // a configuration is selected, and the FPGA that takes them has to be loaded first.
        ASSERT_EQ(driver_.selectConfiguration(), STATUS_SUCCESS);
        ASSERT_EQ(downloadFpga(), STATUS_SUCCESS);
        const uint16_t words[] = {0x0FC8, 0x0F40, 0x04A0};
        for (int k = 0; k < 3; ++k)
            writeRegister(37 + k, words[k]);
        // Written last, when the three words of the channel are in place.
        writeRegister(32, 0x0011);
    }

    // Members are destroyed in reverse order, so the receiver goes before the driver it was
    // plugged into.
    BusFunctionDriver driver_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<PluggedReceiver> plugged_;
};

// The parameter is the USB version in BCD that the device reports.
class UsbBusGenerations : public UsbBus, public testing::WithParamInterface<uint16_t> {};

TEST_P(UsbBusGenerations, DescriptorsConfigurationAndPipeHandles) {
    ReceiverConfig config;
    config.BcdUsb = GetParam();
    plug(config);
    USB_DEVICE_DESCRIPTOR device{};
    URB urb = BusFunctionDriver::descriptorRequest(USB_DEVICE_DESCRIPTOR_TYPE, 0, &device, 18);
    ASSERT_EQ(driver_.submitSync(urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    EXPECT_EQ(device.bcdUSB, GetParam());

    ASSERT_EQ(driver_.selectConfiguration(), STATUS_SUCCESS);
    EXPECT_EQ(receiver().configurationValue(), 1);
    EXPECT_NE(driver_.configurationHandle(), nullptr);
    // A copy, so the first set of handles can still be used after the interface has been selected
    // again.
    const auto first = driver_.pipes();
    ASSERT_EQ(first.size(), 6u);
    // The IN endpoints come first, then the OUT ones, so index 3 is the command pipe 0x01.
    const UCHAR order[] = {0x81, 0x82, 0x83, 0x01, 0x02, 0x03};
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].EndpointAddress, order[i]);
        EXPECT_EQ(first[i].PipeType, UsbdPipeTypeBulk);
        // Bulk packets are 1024 bytes on USB 3 and 512 on high-speed USB 2, so 0x0300 expects the
        // first and 0x0200 the second.
        EXPECT_EQ(first[i].MaximumPacketSize, GetParam() >= 0x300 ? 1024 : 512);
        EXPECT_EQ(first[i].MaximumTransferSize, 0xFFFFFFFFu) << "as the driver asked";
        EXPECT_NE(first[i].PipeHandle, nullptr);
    }

    // A new selection makes new handles; the old ones are refused.
    ASSERT_EQ(driver_.selectInterface(), STATUS_SUCCESS);
    ASSERT_EQ(driver_.pipes().size(), 6u);
    EXPECT_NE(driver_.pipe(0x81), first[0].PipeHandle);
    UCHAR byte = 0;
    // The old handle of endpoint 0x01, hence an OUT transfer. It must fail with an error of its
    // own and not reach the new pipe for the same endpoint.
    URB stale = BusFunctionDriver::bulkTransfer(first[3].PipeHandle, false, &byte, 1);
    EXPECT_EQ(driver_.submitSync(stale), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    // The same write through a current handle succeeds, so the refusal was due to the handle.
    EXPECT_EQ(bulk(0x02, &byte, 1), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Usb2AndUsb3, UsbBusGenerations, testing::Values(0x0200, 0x0300));

TEST_F(UsbBus, RefusedAndMalformedUrbs) {
    plug();
    // A selection naming an interface the configuration lacks.
    std::vector<UCHAR> configuration(96);
    URB read = BusFunctionDriver::descriptorRequest(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                                    configuration.data(), configuration.size());
    ASSERT_EQ(driver_.submitSync(read), STATUS_SUCCESS);
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    // The -1 arguments match any class, subclass and protocol. The list must end with an entry
    // whose descriptor is null.
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    // Allocates the URB from pool, hence the ExFreePool below, and points list[0].Interface into
    // it. Changing the interface number through the list therefore changes the request itself.
    PURB select = USBD_CreateConfigurationRequestEx(descriptor, list);
    list[0].Interface->InterfaceNumber = 5;
    EXPECT_EQ(driver_.submitSync(*select), STATUS_INVALID_PARAMETER);
    // Value 0 means unconfigured: a refused selection must not reach the device halfway.
    EXPECT_EQ(receiver().configurationValue(), 0);
    ExFreePool(select);

    URB unknown{};
    unknown.UrbHeader.Length = sizeof unknown;
    unknown.UrbHeader.Function = 0x0077;
    EXPECT_EQ(driver_.submitSync(unknown), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unknown.UrbHeader.Status, USBD_STATUS_INVALID_URB_FUNCTION);

    UCHAR byte = 0;
    // No configuration is selected here, and a null handle must be turned away for transfers and
    // pipe requests alike.
    URB noPipe = BusFunctionDriver::bulkTransfer(nullptr, true, &byte, 1);
    EXPECT_EQ(driver_.submitSync(noPipe), STATUS_INVALID_PARAMETER);
    URB abort = BusFunctionDriver::pipeRequest(URB_FUNCTION_ABORT_PIPE, nullptr);
    EXPECT_EQ(driver_.submitSync(abort), STATUS_INVALID_PARAMETER);

    // A vendor request the device refuses stalls.
    UCHAR buffer[4];
    URB refused = BusFunctionDriver::vendorRequest(true, 0xC2, 0, buffer, sizeof buffer);
    EXPECT_EQ(driver_.submitSync(refused), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(refused.UrbHeader.Status, USBD_STATUS_STALL_PID);
    // The length went in as 4 and must come back as 0, since no data was moved.
    EXPECT_EQ(refused.UrbControlVendorClassRequest.TransferBufferLength, 0u);
}

TEST_F(UsbBus, VendorRequestsFpgaDownloadAndRegisters) {
    ReceiverConfig config;
    config.SerialNumber = "BUS00042";
    plug(config);
    UCHAR identity[17] = {};
    // Vendor requests use the control pipe, so they work before any configuration is selected.
    URB urb = BusFunctionDriver::vendorRequest(true, 0xC3, 0, identity, sizeof identity);
    ASSERT_EQ(driver_.submitSync(urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 17u);
    // The serial number takes the eight characters from offset 8 of the 17-byte answer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(identity + 8), 8), "BUS00042");
    EXPECT_EQ(vendorOut(0xC0, 0xA0), STATUS_SUCCESS);
    EXPECT_EQ(receiver().statusBytes(), std::vector<uint8_t>{0xA0});

    ASSERT_EQ(driver_.selectConfiguration(), STATUS_SUCCESS);
    ASSERT_EQ(downloadFpga(), STATUS_SUCCESS);
    EXPECT_EQ(receiver().fpgaState(), FpgaState::Configured);
    writeRegister(65, 217);
    // The value makes a full round trip: out on the command pipe, into the configured FPGA and
    // back on the reply pipe.
    EXPECT_EQ(readRegister(65), 217);
    EXPECT_EQ(readRegister(3), receiver().config().Register3);
}

TEST_F(UsbBus, SampleReadsPendAndEndAtDispatchLevelIntoLockedPages) {
    plug();
    startSlowChannel();
    // 64 samples of two 32-bit values, which is the 512 bytes that the read asks for.
    std::vector<uint32_t> buffer(2 * 64);
    PMDL mdl = IoAllocateMdl(buffer.data(), buffer.size() * 4, FALSE, FALSE, nullptr);
    // The pages stay locked until the read has ended, because the data is written from another
    // thread at DISPATCH_LEVEL, where a page fault is not allowed.
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    BusFunctionDriver::Async read(
        BusFunctionDriver::bulkTransfer(driver_.pipe(kSamples1), true, nullptr, 512, mdl));
    // The clock has not moved since the channel was started, so there is no sample yet to end the
    // read with.
    ASSERT_EQ(read.submit(), STATUS_PENDING);
    EXPECT_FALSE(read.ended());

    // 64 samples at 40 us are 2.56 ms, just enough to fill the read.
    clock_->advance(64 * 40us);
    ASSERT_TRUE(read.waitEnded());
    EXPECT_EQ(read.status(), STATUS_SUCCESS);
    EXPECT_EQ(read.completionIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(read.urb().UrbBulkOrInterruptTransfer.TransferBufferLength, 512u);
    for (uint32_t k = 0; k < 64; ++k) {
        ASSERT_EQ(buffer[2 * k], k);
        ASSERT_EQ(buffer[2 * k + 1], ~k);
    }
    // Unlock before freeing, and only now that the transfer no longer uses the pages.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

TEST_F(UsbBus, AbortEndsThePipesReadsAndResetClearsAHalt) {
    plug();
    startSlowChannel();
    UCHAR a[64], b[64];
    BusFunctionDriver::Async first(
        BusFunctionDriver::bulkTransfer(driver_.pipe(kSamples1), true, a, sizeof a));
    BusFunctionDriver::Async second(
        BusFunctionDriver::bulkTransfer(driver_.pipe(kSamples1), true, b, sizeof b));
    ASSERT_EQ(first.submit(), STATUS_PENDING);
    ASSERT_EQ(second.submit(), STATUS_PENDING);
    URB abort = BusFunctionDriver::pipeRequest(URB_FUNCTION_ABORT_PIPE, driver_.pipe(kSamples1));
    // The abort returns only after both reads have ended, so the loop checks them without waiting.
    // A driver counts on this when it frees its buffers afterwards.
    EXPECT_EQ(driver_.submitSync(abort, 1000), STATUS_SUCCESS);
    for (auto* read : {&first, &second}) {
        EXPECT_TRUE(read->ended()) << "ended before the abort returned";
        EXPECT_EQ(read->status(), STATUS_CANCELLED);
        EXPECT_EQ(read->urb().UrbHeader.Status, USBD_STATUS_CANCELED);
        EXPECT_EQ(read->urb().UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
    }

    receiver().haltEndpoint(kSamples1);
    EXPECT_EQ(bulk(kSamples1, a, sizeof a), STATUS_UNSUCCESSFUL);
    // Clears the halt on the device and resets the pipe on the host side, and the pipe handle
    // stays valid.
    URB reset = BusFunctionDriver::pipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL,
                                               driver_.pipe(kSamples1));
    EXPECT_EQ(driver_.submitSync(reset, 1000), STATUS_SUCCESS);
    // Eight samples of 8 bytes fill the 64-byte buffer, so the next read can end by itself.
    clock_->advance(8 * 40us);
    EXPECT_EQ(bulk(kSamples1, a, sizeof a), STATUS_SUCCESS);
}

TEST_F(UsbBus, AnUnansweredRequestTimesOutAndIsCancelled) {
    plug();
    // The kernel's own clock, separate from clock_, which drives the receiver. Waits with a
    // time-out now end only when the test advances it.
    k317kernel::ManualClock kernelClock;
    receiver().setControlFault(0xC3, ControlFault::NoAnswer);
    NTSTATUS status = STATUS_PENDING;
    UCHAR identity[17];
    // submitSync blocks until the time-out, so it needs a thread of its own while this one moves
    // the clock.
    std::thread sender([&] {
        URB urb = BusFunctionDriver::vendorRequest(true, 0xC3, 0, identity, sizeof identity);
        status = driver_.submitSync(urb, 5000);
    });
    // Without this the clock could be advanced before the sender starts to wait. Its 5 s would
    // then count from the later time and never run out.
    ASSERT_TRUE(WaitForBlockedWaiter());
    kernelClock.advance(5s);
    sender.join();
    // Read only after the join, which makes the sender's write visible here.
    EXPECT_EQ(status, STATUS_IO_TIMEOUT);
    EXPECT_FALSE(IrpsOutstanding());

    // The control pipe is free again.
    receiver().setControlFault(0xC3, ControlFault::None);
    URB urb = BusFunctionDriver::vendorRequest(true, 0xC3, 0, identity, sizeof identity);
    EXPECT_EQ(driver_.submitSync(urb), STATUS_SUCCESS);
}

TEST_F(UsbBus, UnpluggingEndsTransfersAndRemovesTheDevice) {
    plug();
    startSlowChannel();
    UCHAR buffer[64];
    BusFunctionDriver::Async read(
        BusFunctionDriver::bulkTransfer(driver_.pipe(kSamples1), true, buffer, sizeof buffer));
    ASSERT_EQ(read.submit(), STATUS_PENDING);
    plugged_->unplug();
    ASSERT_TRUE(read.waitEnded());
    EXPECT_EQ(read.status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(read.urb().UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_TRUE(plugged_->waitRemoved(10s));
    EXPECT_EQ(BusFunctionDriver::device(), nullptr);
    // Removal has been checked already, so TearDown must not unplug a second time.
    plugged_.reset();
}

TEST_F(UsbBus, ReceiversWithOneSerialNumberGetInstanceIdsOfTheirOwn) {
    ReceiverConfig config;
    config.SerialNumber = "TWIN0001";
    plug(config);
    EXPECT_EQ(plugged_->instanceId(), "USB\\VID_4B31&PID_0317\\TWIN0001");
    config.SerialNumber = "twin0001"; // interface paths do not tell case apart
    // Plugged in beside the first receiver, which plugged_ still holds, so the two serial numbers
    // clash.
    auto second = std::make_unique<PluggedReceiver>(driver_.driver(), config, clock_);
    // The clash is found without regard to case, yet the identifier keeps the receiver's own
    // spelling and only gains a suffix.
    EXPECT_EQ(second->instanceId(), "USB\\VID_4B31&PID_0317\\twin0001&2");
    second.reset();
    auto third = std::make_unique<PluggedReceiver>(driver_.driver(), config, clock_);
    // Unplugging the second receiver released its suffix, so the third gets &2 again and not &3.
    EXPECT_EQ(third->instanceId(), "USB\\VID_4B31&PID_0317\\twin0001&2") << "free again";
}

// Reads submitted and cancelled from two threads while the stream runs in real time: each IRP
// ends once (the kernel stops on a second completion), cancelled or with whole data.
TEST_F(UsbBus, CancelRacesWithCompletion) {
    clock_.reset();
    ReceiverConfig config;
    config.Pattern = SamplePattern::Counter;
    // Built by hand because plug() passes clock_, and this test needs the real clock.
    plugged_ = std::make_unique<PluggedReceiver>(driver_.driver(), config, RealClock());
    ASSERT_EQ(driver_.selectConfiguration(), STATUS_SUCCESS);
    ASSERT_EQ(downloadFpga(), STATUS_SUCCESS);
    const uint16_t words[] = {0x0001, 0x1040, 0x0350}; // 1,250,000 samples a second
    for (int k = 0; k < 3; ++k)
        writeRegister(37 + k, words[k]);
    writeRegister(32, 0x0011);

    uint32_t next = 0; // the counter of the next sample a read takes
    for (int round = 0; round < 200; ++round) {
        // 1024 values are 512 samples or 4096 bytes, about 410 us of stream at this rate.
        std::vector<uint32_t> buffer(1024);
        BusFunctionDriver::Async read(BusFunctionDriver::bulkTransfer(
            driver_.pipe(kSamples1), true, buffer.data(), buffer.size() * 4));
        const NTSTATUS submitted = read.submit();
        // On the real clock enough samples may already be waiting, so the read may also end within
        // submit.
        ASSERT_TRUE(submitted == STATUS_PENDING || NT_SUCCESS(submitted));
        std::thread canceller([&] {
            // Every third round cancels at once; the others wait 0 to 600 us in steps of 100.
            // Round 1 waits 100 us and round 5 waits 500 us, so the cancels fall on both sides of
            // the roughly 410 us a read takes to fill.
            if (round % 3 != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
            IoCancelIrp(read.irp());
        });
        ASSERT_TRUE(read.waitEnded());
        // The canceller uses the IRP that `read` owns, so it has to finish before the round ends
        // and `read` is destroyed.
        canceller.join();
        if (read.status() == STATUS_CANCELLED) {
            EXPECT_EQ(read.urb().UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
            continue;
        }
        // A cancelled read took nothing: the ones that ended whole follow one another.
        ASSERT_EQ(read.status(), STATUS_SUCCESS);
        ASSERT_EQ(read.urb().UrbBulkOrInterruptTransfer.TransferBufferLength, 4096u);
        // `next` moves only with samples that were delivered, so a cancelled read that swallowed
        // any would make the next whole read start too high.
        for (uint32_t k = 0; k < 512; ++k, ++next)
            ASSERT_EQ(buffer[2 * k], next) << "round " << round;
    }
}

} // namespace
} // namespace k317usb_test
