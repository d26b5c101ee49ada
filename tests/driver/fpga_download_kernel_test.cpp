// The FPGA download as the default pipe carries it: the K317 driver on a small USB device that
// records every chunk of vendor request 0xC1 and can refuse one of them.
#include <k317kernel_bus.h>
#include <k317kernel_test.h>
#include <usb.h>
#include <wdm.h>

#include <gtest/gtest.h>

#include "driver/device_extension.h"
#include "driver/fpga_download.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry);

namespace {

constexpr UCHAR kFpgaRequest = 0xC1;

struct Chunk {
    USHORT Value;
    ULONG Length;
    UCHAR FirstByte;
    bool operator==(const Chunk&) const = default;
};

// Answers the device descriptor and the status byte; records FPGA chunks, refusing the one at
// `failAt`; stalls everything else, so the driver starts without a configuration.
class ChunkRecorder final : public k317kernel::UsbPhysicalDevice {
public:
    ChunkRecorder() : UsbPhysicalDevice("USB\\VID_4B31&PID_0317\\CHUNKS01") {}

    std::vector<Chunk> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    void failChunk(size_t index) { failAt_ = index; }

private:
    NTSTATUS submitUrb(PIRP irp, PURB urb) override {
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return descriptor(irp, urb);
        case URB_FUNCTION_VENDOR_DEVICE:
            return vendor(irp, urb);
        case URB_FUNCTION_ABORT_PIPE:
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        default:
            return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
        }
    }

    NTSTATUS descriptor(PIRP irp, PURB urb) {
        auto& request = urb->UrbControlDescriptorRequest;
        if (request.DescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)
            return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
        USB_DEVICE_DESCRIPTOR device{};
        device.bLength = sizeof device;
        device.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        device.bcdUSB = 0x0200;
        device.bNumConfigurations = 1;
        request.TransferBufferLength = std::min<ULONG>(request.TransferBufferLength, sizeof device);
        std::memcpy(request.TransferBuffer, &device, request.TransferBufferLength);
        return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
    }

    NTSTATUS vendor(PIRP irp, PURB urb) {
        auto& request = urb->UrbControlVendorClassRequest;
        if (request.Request != kFpgaRequest)
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        std::lock_guard lock(mutex_);
        chunks_.push_back({request.Value, request.TransferBufferLength,
                           static_cast<const UCHAR*>(request.TransferBuffer)[0]});
        const bool refused = chunks_.size() - 1 == failAt_;
        return completeUrb(irp, urb, refused ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS);
    }

    std::mutex mutex_;
    std::vector<Chunk> chunks_;
    size_t failAt_ = SIZE_MAX;
};

class FpgaChunks : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = k317kernel::LoadDriver(DriverEntry, "K317");
        ASSERT_NE(driver_, nullptr);
        bus_ = std::make_shared<ChunkRecorder>();
        node_ = std::make_unique<k317kernel::DeviceNode>(k317kernel::PlugDevice(bus_, driver_));
        ASSERT_EQ(node_->plugStatus(), STATUS_SUCCESS);
        ext_ = ExtensionOf(node_->physicalDeviceObject()->AttachedDevice);
    }
    void TearDown() override {
        node_->unplug();
        EXPECT_TRUE(node_->waitRemoved(std::chrono::seconds(10)));
        k317kernel::UnloadDriver(driver_);
    }

    // An image whose bytes tell their chunk: byte i is i / 512.
    static std::vector<UCHAR> image(ULONG length) {
        std::vector<UCHAR> bytes(length);
        for (ULONG i = 0; i < length; ++i)
            bytes[i] = UCHAR(i / FpgaChunkBytes);
        return bytes;
    }
    NTSTATUS download(std::vector<UCHAR> bytes) {
        return ext_->Ops.DownloadFpga(ext_, bytes.data(), ULONG(bytes.size()));
    }

    PDRIVER_OBJECT driver_ = nullptr;
    std::shared_ptr<ChunkRecorder> bus_;
    std::unique_ptr<k317kernel::DeviceNode> node_;
    DeviceExtension* ext_ = nullptr;
};

TEST_F(FpgaChunks, ChunkFlagsAtTheBoundaries) {
    struct Case {
        ULONG Length;
        std::vector<Chunk> Chunks;
    } cases[] = {
        {1, {{0xC001, 1, 0}}},
        {512, {{0xC200, 512, 0}}},
        {513, {{0x8200, 512, 0}, {0x4001, 1, 1}}},
        {1024, {{0x8200, 512, 0}, {0x4200, 512, 1}}},
        {1300, {{0x8200, 512, 0}, {0x0200, 512, 1}, {0x4114, 276, 2}}},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(download(image(c.Length)), STATUS_SUCCESS) << c.Length;
        const std::vector<Chunk> chunks = bus_->chunks();
        EXPECT_EQ(std::vector<Chunk>(chunks.begin() + seen, chunks.end()), c.Chunks) << c.Length;
        seen = chunks.size();
    }
}

TEST_F(FpgaChunks, WholeImageGoesInFourteenHundredFourChunks) {
    ASSERT_EQ(download(image(718'569)), STATUS_SUCCESS);
    const std::vector<Chunk> chunks = bus_->chunks();
    ASSERT_EQ(chunks.size(), 1404u);
    EXPECT_EQ(chunks.front(), (Chunk{0x8200, 512, 0}));
    for (size_t i = 1; i < 1403; ++i)
        ASSERT_EQ(chunks[i], (Chunk{0x0200, 512, UCHAR(i)})) << i;
    EXPECT_EQ(chunks.back(), (Chunk{0x40E9, 233, UCHAR(1403)}));
    EXPECT_EQ(FpgaChunkValue(718'336, 233, 718'569), 0x40E9);
}

TEST_F(FpgaChunks, DownloadStopsAtTheFirstRefusedChunk) {
    bus_->failChunk(2);
    EXPECT_EQ(download(image(5 * 512)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bus_->chunks().size(), 3u);
}

TEST_F(FpgaChunks, NoChunkIsSentWithoutItsRequestAndUrb) {
    for (const char* tag : {"713K", "Irp ", "Mdl "}) {
        k317kernel::SetPoolFailure([&](const std::string& t, size_t) { return t == tag; });
        EXPECT_EQ(download(image(1024)), STATUS_INSUFFICIENT_RESOURCES) << tag;
        k317kernel::SetPoolFailure({});
        EXPECT_TRUE(bus_->chunks().empty()) << tag;
        const auto blocks = k317kernel::OutstandingPool(driver_);
        EXPECT_TRUE(std::none_of(blocks.begin(), blocks.end(), [](auto& b) {
            return b.tag == "713K" || b.tag == "Irp " || b.tag == "Mdl ";
        })) << tag;
    }
}

} // namespace
