// The FPGA download as the default pipe carries it: every chunk of vendor request 0xC1 that
// the driver sends, recorded by the device below it.
#include "recording_bus.h"

#include <k317kernel_test.h>
#include <wdm.h>

#include <gtest/gtest.h>

#include "driver/device_extension.h"
#include "driver/fpga_download.h"

#include <algorithm>
#include <vector>

// Sends images of chosen lengths through the driver's download operation and compares the chunks
// that reach a recording bus with the expected value word, length and fill byte. The fixture loads
// the driver, plugs the bus under it and takes the device extension from the resulting function
// device, in that order. Later cases cover a refused chunk and failed allocations, where the chunk
// count shows how far the download got.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry);

namespace k317driver_test {
namespace {

class FpgaChunks : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = k317kernel::LoadDriver(DriverEntry, "K317");
        ASSERT_NE(driver_, nullptr);
        bus_ = RecordingBus::plug(driver_);
        ext_ = ExtensionOf(bus_->functionDevice());
    }
    void TearDown() override {
        // The device has to be gone before the driver unloads, because UnloadDriver stops the test
        // when a device or pool block is left.
        bus_.reset();
        k317kernel::UnloadDriver(driver_);
    }

    // An image whose bytes tell their chunk: byte i is i / 512.
    static std::vector<UCHAR> image(ULONG length) {
        std::vector<UCHAR> bytes(length);
        // The byte wraps at 256 chunks: chunk 1403 is filled with 123.
        for (ULONG i = 0; i < length; ++i)
            bytes[i] = UCHAR(i / FpgaChunkBytes);
        return bytes;
    }
    NTSTATUS download(std::vector<UCHAR> bytes) {
        return ext_->Ops.DownloadFpga(ext_, bytes.data(), ULONG(bytes.size()));
    }

    PDRIVER_OBJECT driver_ = nullptr;
    std::unique_ptr<RecordingBus> bus_;
    DeviceExtension* ext_ = nullptr;
};

// In the value word 0x8000 marks the first chunk, 0x4000 the last, and the low bits hold the
// length. A single chunk carries both marks: 512 bytes give 0xC200. For 1300 bytes the last chunk
// has 1300 - 1024 = 276 bytes, so 0x4114.
TEST_F(FpgaChunks, ChunkFlagsAtTheBoundaries) {
    struct Case {
        ULONG Length;
        std::vector<FpgaChunk> Chunks;
    } cases[] = {
        {1, {{0xC001, 1, 0}}},
        {512, {{0xC200, 512, 0}}},
        {513, {{0x8200, 512, 0}, {0x4001, 1, 1}}},
        {1024, {{0x8200, 512, 0}, {0x4200, 512, 1}}},
        {1300, {{0x8200, 512, 0}, {0x0200, 512, 1}, {0x4114, 276, 2}}},
    };
    // The bus keeps recording across cases, so each comparison starts after the chunks already
    // seen.
    size_t seen = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(download(image(c.Length)), STATUS_SUCCESS) << c.Length;
        const std::vector<FpgaChunk> chunks = bus_->chunks();
        EXPECT_EQ(std::vector<FpgaChunk>(chunks.begin() + seen, chunks.end()), c.Chunks)
            << c.Length;
        seen = chunks.size();
    }
}

TEST_F(FpgaChunks, WholeImageGoesInFourteenHundredFourChunks) {
    ASSERT_EQ(download(image(718'569)), STATUS_SUCCESS);
    const std::vector<FpgaChunk> chunks = bus_->chunks();
    ASSERT_EQ(chunks.size(), 1404u);
    EXPECT_EQ(chunks.front(), (FpgaChunk{0x8200, 512, 0}));
    for (size_t i = 1; i < 1403; ++i)
        ASSERT_EQ(chunks[i], (FpgaChunk{0x0200, 512, UCHAR(i)})) << i;
    EXPECT_EQ(chunks.back(), (FpgaChunk{0x40E9, 233, UCHAR(1403)}));
    // 718,336 is 1403 * 512, the offset of the last chunk; adding 233 reaches the total, which
    // sets 0x4000.
    EXPECT_EQ(FpgaChunkValue(718'336, 233, 718'569), 0x40E9);
}

TEST_F(FpgaChunks, DownloadStopsAtTheFirstRefusedChunk) {
    // The index counts from zero: chunks 0 and 1 pass, chunk 2 is recorded and refused, and the
    // last two are never sent.
    bus_->failChunk(2);
    EXPECT_EQ(download(image(5 * 512)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bus_->chunks().size(), 3u);
}

TEST_F(FpgaChunks, NoChunkIsSentWithoutItsRequestAndUrb) {
    for (const char* tag : {"713K", "Irp ", "Mdl "}) {
        // One tag fails at a time, so blocks allocated before the failing one must be released
        // again.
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
} // namespace k317driver_test
