// The receiver's answers on endpoint 0: descriptors, configuration, identity block, calibration
// table, status byte and the FPGA download.
#include "receiver_harness.h"

#include "platform/fpga/k317_fpga_image.h"

#include <algorithm>

namespace k317usb_test {
namespace {

// The high byte of wValue is the descriptor type and the low byte its index: 0x0100 is the device
// descriptor, 0x0201 the configuration descriptor at index 1.
constexpr ControlRequest kGetDevice{0x80, 6, 0x0100, 0};
constexpr ControlRequest GetConfiguration(uint8_t index) {
    return {0x80, 6, static_cast<uint16_t>(0x0200 | index), 0};
}

// Little-endian, as USB descriptors are: bytes 0x34, 0x12 give 0x1234. There is no bounds check,
// so callers assert the size first where they index a reply.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

struct Endpoint {
    uint8_t Address;
    uint8_t Attributes;
    uint16_t MaxPacket;
    bool Companion; // a SuperSpeed companion descriptor follows
};

// The endpoints of a configuration descriptor, walked by its descriptors' lengths.
std::vector<Endpoint> EndpointsOf(const std::vector<uint8_t>& configuration) {
    std::vector<Endpoint> endpoints;
    // Each descriptor starts with its own length, so the sum lands on the next one: 0 for the
    // configuration, 9 for the interface, 18 for the first endpoint, then 25 if no companion lies
    // between.
    for (size_t at = 0; at < configuration.size(); at += configuration[at]) {
        if (configuration[at + 1] == 5)
            endpoints.push_back(
                {configuration[at + 2], configuration[at + 3], Le16(configuration, at + 4), false});
        // A companion belongs to the endpoint just before it, hence the last one pushed; the empty
        // check keeps back() valid.
        if (configuration[at + 1] == 0x30 && !endpoints.empty())
            endpoints.back().Companion = true;
    }
    return endpoints;
}

// What a receiver of one USB version should report. MaxPacket0 is the raw descriptor byte: 64 is a
// size in bytes, whereas 9 for SuperSpeed is an exponent, 2^9 = 512.
struct Generation {
    uint16_t BcdUsb;
    uint8_t MaxPacket0;
    uint16_t BulkPacket;
    uint16_t TotalLength;
};

class Descriptors : public testing::TestWithParam<Generation> {};

TEST_P(Descriptors, DeviceAndConfigurationOfTheGeneration) {
    ReceiverConfig config = TestConfig();
    config.BcdUsb = GetParam().BcdUsb;
    ReceiverHarness bench(config);

    const Result device = bench.controlIn(kGetDevice, 18);
    ASSERT_EQ(device.Status, TransferStatus::Success);
    // An assertion that ends the test, because the checks below index up to byte 17.
    ASSERT_EQ(device.Data.size(), 18u);
    EXPECT_EQ(device.Data[0], 18);
    EXPECT_EQ(device.Data[1], 1);
    EXPECT_EQ(Le16(device.Data, 2), GetParam().BcdUsb);
    EXPECT_EQ(device.Data[7], GetParam().MaxPacket0);
    EXPECT_EQ(Le16(device.Data, 8), config.VendorId);
    EXPECT_EQ(Le16(device.Data, 10), config.ProductId);
    EXPECT_EQ(device.Data[17], 1); // configurations

    // The first 9 bytes tell the whole length, as a driver reads it.
    const Result head = bench.controlIn(GetConfiguration(0), 9);
    ASSERT_EQ(head.Data.size(), 9u);
    EXPECT_EQ(head.Data[5], 1); // configuration value
    const uint16_t total = Le16(head.Data, 2);
    EXPECT_EQ(total, GetParam().TotalLength);
    // Asks for more than there is, so the size returned shows that the answer ends at the total
    // length.
    const Result whole = bench.controlIn(GetConfiguration(0), 4096);
    ASSERT_EQ(whole.Data.size(), total);
    // The interface descriptor follows the 9-byte configuration descriptor, and its byte 4 is the
    // endpoint count.
    EXPECT_EQ(whole.Data[9 + 4], 6); // the interface's endpoints

    const std::vector<Endpoint> endpoints = EndpointsOf(whole.Data);
    ASSERT_EQ(endpoints.size(), 6u);
    std::vector<uint8_t> addresses;
    for (const Endpoint& endpoint : endpoints) {
        addresses.push_back(endpoint.Address);
        EXPECT_EQ(endpoint.Attributes, 2) << "bulk";
        EXPECT_EQ(endpoint.MaxPacket, GetParam().BulkPacket);
        EXPECT_EQ(endpoint.Companion, GetParam().BcdUsb >= 0x300);
    }
    // Sorting makes the check independent of descriptor order. Bit 7 marks an IN endpoint, so the
    // three OUT addresses come first.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x81, 0x82, 0x83}));
}

// The totals add up from the descriptors: 9 + 9 + 6 * 7 = 60, and six companions of 6 bytes each
// make it 96.
INSTANTIATE_TEST_SUITE_P(UsbGenerations, Descriptors,
                         testing::Values(Generation{0x0200, 64, 512, 60},
                                         Generation{0x0300, 9, 1024, 96},
                                         Generation{0x0320, 9, 1024, 96}));

TEST(DeviceRequests, ConfigurationsAndEndpointsFollowTheSelectedValue) {
    ReceiverConfig config = TestConfig();
    // The values run against the indexes, so a mix-up of the two shows: index 0 holds value 2 and
    // index 1 holds value 1.
    config.ConfigurationValues = {2, 1};
    ReceiverHarness bench(config);

    EXPECT_EQ(bench.controlIn(GetConfiguration(0), 9).Data.at(5), 2);
    EXPECT_EQ(bench.controlIn(GetConfiguration(1), 9).Data.at(5), 1);
    EXPECT_EQ(bench.controlIn(GetConfiguration(2), 9).Status, TransferStatus::Stall);
    EXPECT_EQ(bench.controlIn({0x80, 6, 0x0300, 0}, 255).Status, TransferStatus::Stall)
        << "no string descriptors";

    // Bulk endpoints exist only in a configuration.
    EXPECT_EQ(bench.bulkOut(0x02, {1, 2}).Status, TransferStatus::Stall);
    // Value 3 is not in the list; the refused selection must leave the receiver unconfigured.
    EXPECT_EQ(bench.selectConfiguration(3).Status, TransferStatus::Stall);
    EXPECT_EQ(bench.receiver().configurationValue(), 0);
    EXPECT_EQ(bench.selectConfiguration(1).Status, TransferStatus::Success);
    EXPECT_EQ(bench.receiver().configurationValue(), 1);
    EXPECT_EQ(bench.bulkOut(0x02, {1, 2}).Status, TransferStatus::Success);
    EXPECT_EQ(bench.control({0x01, 11, 0, 0}, {}).Status, TransferStatus::Success)
        << "interface 0, alternate setting 0";
    EXPECT_EQ(bench.control({0x01, 11, 1, 0}, {}).Status, TransferStatus::Stall);

    // A halted endpoint stalls until its halt is cleared.
    bench.receiver().haltEndpoint(0x02);
    EXPECT_EQ(bench.bulkOut(0x02, {1}).Status, TransferStatus::Stall);
    // Clears the halt feature (0) of the endpoint named in wIndex.
    EXPECT_EQ(bench.control({0x02, 1, 0, 0x02}, {}).Status, TransferStatus::Success);
    EXPECT_EQ(bench.bulkOut(0x02, {1}).Status, TransferStatus::Success);
    EXPECT_EQ(bench.control({0x02, 1, 0, 0x05}, {}).Status, TransferStatus::Stall)
        << "no such endpoint";

    // Value 0 takes the receiver back to the unconfigured state, and its bulk endpoints go with
    // it.
    EXPECT_EQ(bench.selectConfiguration(0).Status, TransferStatus::Success);
    EXPECT_EQ(bench.bulkOut(0x02, {1}).Status, TransferStatus::Stall);
}

TEST(DeviceRequests, IdentityBlockAndCalibrationTable) {
    ReceiverConfig config = TestConfig();
    config.SerialNumber = "AB123456Z"; // nine characters: all are stored
    config.VersionA = 0x1234;
    config.VersionB = 0x5678;
    config.CalibrationVersion = 0x0100;
    config.Calibration = {{100'000, 1410}, {60'000'000, -5}};
    ReceiverHarness bench(config);

    // Vendor requests are answered before any configuration is selected.
    const Result identity = bench.vendorIn(0xC3, 17);
    ASSERT_EQ(identity.Status, TransferStatus::Success);
    // Versions are little-endian, 0x1234 as 0x34, 0x12. The serial number starts at byte 8 and
    // takes nine bytes, which makes 17 in all.
    EXPECT_EQ(identity.Data, (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 2, 0, 0x00, 0x01, 'A',
                                                   'B', '1', '2', '3', '4', '5', '6', 'Z'}));

    const Result table = bench.vendorIn(0xC4, 16);
    // Eight bytes per entry: a 32-bit value, a signed 16-bit one and two zero bytes. 100,000 is
    // 0x000186A0, sent as A0 86 01 00, and -5 is 0xFFFB, sent as FB FF.
    EXPECT_EQ(table.Data, (std::vector<uint8_t>{0xA0, 0x86, 0x01, 0x00, 0x82, 0x05, 0, 0, 0x00,
                                                0x87, 0x93, 0x03, 0xFB, 0xFF, 0, 0}));
    EXPECT_EQ(bench.vendorIn(0xC4, 12).Data.size(), 12u) << "as much as asked";
    EXPECT_EQ(bench.vendorIn(0xC4, 64).Data.size(), 16u) << "as much as there is";

    // The first harness took its configuration by value, so this change needs a second receiver. A
    // short serial number is filled up with zeros to nine bytes.
    config.SerialNumber = "S1";
    ReceiverHarness shortSerial(config);
    const Result padded = shortSerial.vendorIn(0xC3, 17);
    EXPECT_EQ(std::vector<uint8_t>(padded.Data.begin() + 8, padded.Data.end()),
              (std::vector<uint8_t>{'S', '1', 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DeviceRequests, StatusBytesAndRefusedRequests) {
    ReceiverHarness bench;
    for (uint16_t value : {0xA0, 0x5F, 0x1A8}) // only the low byte counts
        EXPECT_EQ(bench.vendorOut(0xC0, value).Status, TransferStatus::Success);
    // Kept in order of arrival, with 0x1A8 cut to 0xA8.
    EXPECT_EQ(bench.receiver().statusBytes(), (std::vector<uint8_t>{0xA0, 0x5F, 0xA8}));

    EXPECT_EQ(bench.vendorIn(0xC0, 1).Status, TransferStatus::Stall) << "wrong direction";
    EXPECT_EQ(bench.vendorOut(0xC3, 0, std::vector<uint8_t>(17)).Status, TransferStatus::Stall);
    EXPECT_EQ(bench.vendorIn(0xC2, 4).Status, TransferStatus::Stall) << "unknown request";
    // 0x41 addresses an interface, where 0x40 addresses the device.
    EXPECT_EQ(bench.control({0x41, 0xC3, 0, 0}, {}).Status, TransferStatus::Stall)
        << "vendor requests go to the device";
    EXPECT_EQ(bench.controlIn({0xA0, 0, 0, 0}, 2).Status, TransferStatus::Stall)
        << "class requests";
    // Still the three from above: none of the refused requests added a status byte.
    EXPECT_EQ(bench.receiver().statusBytes().size(), 3u);
}

TEST(FpgaDownload, OnlyTheExpectedImageWholeAndInOrderConfigures) {
    // By default the receiver expects the build's stand-in image.
    ReceiverHarness bench(ReceiverConfig{});
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Unconfigured);
    std::vector<uint8_t> image(K317FpgaImageSize);
    for (uint32_t i = 0; i < image.size(); ++i)
        image[i] = K317FpgaImageByte(i);

    EXPECT_EQ(bench.download(image), TransferStatus::Success);
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Configured);

    // One wrong byte: the last chunk is refused and the FPGA stays unconfigured.
    std::vector<uint8_t> corrupt = image;
    // One flipped bit well inside the image, in chunk 781 counted from 0 (781 * 512 = 399,872),
    // with every chunk label still correct.
    corrupt[400'000] ^= 1;
    EXPECT_EQ(bench.download(corrupt), TransferStatus::Stall);
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Failed);

    // An image one byte short, or one byte long, does not configure it.
    EXPECT_EQ(bench.download({image.begin(), image.end() - 1}), TransferStatus::Stall);
    std::vector<uint8_t> longer = image;
    longer.push_back(0);
    EXPECT_EQ(bench.download(longer), TransferStatus::Stall);

    // A loaded FPGA may be loaded again.
    EXPECT_EQ(bench.download(image), TransferStatus::Success);
    // The download before this one follows a refused image; this one starts from a configured
    // FPGA.
    EXPECT_EQ(bench.download(image), TransferStatus::Success);
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Configured);
}

// The wValue of a chunk is 0x8000 for the first, 0x4000 for the last, plus the length in the low
// 12 bits; an image sent in one piece carries both flags.
TEST(FpgaDownload, ChunksOutOfOrderOrMislabelledAreRefused) {
    ReceiverConfig config = TestConfig();
    config.ExpectedFpga = TestImage(300);
    ReceiverHarness bench(config);
    const std::vector<uint8_t> image = TestImageBytes(300);

    EXPECT_EQ(bench.vendorOut(0xC1, 0x0000 | 300, image).Status, TransferStatus::Stall)
        << "a chunk without a first one before it";
    EXPECT_EQ(bench.vendorOut(0xC1, 0xC000 | 299, image).Status, TransferStatus::Stall)
        << "length field and data disagree";
    std::vector<uint8_t> tooLong(513);
    // The label agrees with the data here, so it is the size that is refused: 513 exceeds both the
    // 512-byte chunk and the 300-byte image.
    EXPECT_EQ(bench.vendorOut(0xC1, 0x8000 | 513, tooLong).Status, TransferStatus::Stall);
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Failed);

    // Succeeds straight after a failure, since a first chunk begins a new download.
    EXPECT_EQ(bench.vendorOut(0xC1, 0xC000 | 300, image).Status, TransferStatus::Success)
        << "an image of at most 512 bytes is one chunk";
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Configured);

    // A first chunk starts over: the FPGA is unconfigured until the new image is whole.
    EXPECT_EQ(bench.vendorOut(0xC1, 0x8000 | 100, {image.begin(), image.begin() + 100}).Status,
              TransferStatus::Success);
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Receiving);
    // The last flag without the first one continues the download: 100 + 200 bytes make up the
    // expected 300.
    EXPECT_EQ(bench.vendorOut(0xC1, 0x4000 | 200, {image.begin() + 100, image.end()}).Status,
              TransferStatus::Success);
    EXPECT_EQ(bench.receiver().fpgaState(), FpgaState::Configured);
}

} // namespace
} // namespace k317usb_test
