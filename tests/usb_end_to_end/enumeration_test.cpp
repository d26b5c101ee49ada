// Listing and opening receivers plugged below the K317 driver, through the flat interface.
#include "tests/usb_end_to_end/receiver_handle.h"
#include "tests/usb_end_to_end/usb_stack.h"

#include <string>
#include <vector>

namespace usb_end_to_end {
namespace {

class EnumerationTest : public UsbStackTest {
protected:
    // The receivers that GetDeviceList reports, with room for more than are plugged in.
    static std::vector<DeviceInfo> List() {
        std::vector<DeviceInfo> records(4);
        const uint32_t count =
            GetDeviceList(records.data(), uint32_t(records.size() * sizeof(DeviceInfo)));
        EXPECT_NE(count, K317_INVALID_HANDLE) << GetLastError();
        records.resize(count == K317_INVALID_HANDLE ? 0 : count);
        return records;
    }
    static std::string SerialOf(uint32_t handle) {
        DeviceInfo info{};
        EXPECT_TRUE(GetDeviceInfo(handle, &info, sizeof info)) << GetLastError();
        return info.SerialNumber;
    }
};

TEST_F(EnumerationTest, ListsThePluggedReceiversWithTheirIdentity) {
    k317usb::ReceiverConfig usb2;
    usb2.SerialNumber = "K317A001";
    k317usb::ReceiverConfig usb3;
    usb3.SerialNumber = "K317B002";
    usb3.BcdUsb = 0x0300;
    usb3.VersionA = 0x0A0B;
    usb3.VersionB = 0x0C0D;
    plug(usb2);
    plug(usb3);

    const std::vector<DeviceInfo> records = List();

    ASSERT_EQ(records.size(), 2u); // no simulated receiver among them
    // The records are packed: their fields are copied out before they are compared.
    EXPECT_STREQ(records[0].SerialNumber, "K317A001");
    EXPECT_EQ(records[0].Interface, 0);
    EXPECT_EQ(uint32_t{records[0].DDC1TypeCount}, 24u);
    EXPECT_STREQ(records[1].SerialNumber, "K317B002");
    EXPECT_EQ(records[1].Interface, 1);
    EXPECT_EQ(uint32_t{records[1].DDC1TypeCount}, 33u);
    EXPECT_EQ(uint16_t{records[1].VersionA}, 0x0A0B);
    EXPECT_EQ(uint16_t{records[1].VersionB}, 0x0C0D);
    EXPECT_EQ(std::string(records[1].DevicePath), plugged(1).node().interfacePaths().at(0));
}

TEST_F(EnumerationTest, OpensBySerialNumberOrAsTheFirstReceiverOnlyOnce) {
    k317usb::ReceiverConfig first;
    first.SerialNumber = "K317A001";
    k317usb::ReceiverConfig second;
    second.SerialNumber = "K317B002";
    plug(first);
    plug(second);

    ReceiverHandle byName("k317b002"); // letter case aside
    ASSERT_TRUE(byName.IsOpen()) << byName.OpenError();
    EXPECT_EQ(SerialOf(*byName), "K317B002");
    // An open receiver is held exclusively: nobody lists or opens it again.
    ReceiverHandle again("K317B002");
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(again.OpenError(), 20u);
    ASSERT_EQ(List().size(), 1u);

    ReceiverHandle firstFree(K317_FIRST_AVAILABLE_SERIAL);
    ASSERT_TRUE(firstFree.IsOpen()) << firstFree.OpenError();
    EXPECT_EQ(SerialOf(*firstFree), "K317A001");
    ReceiverHandle none(K317_FIRST_AVAILABLE_SERIAL);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.OpenError(), 2u);
    EXPECT_TRUE(List().empty());

    // Closing gives the receiver back.
    EXPECT_TRUE(byName.Close());
    ReceiverHandle reopened("K317B002");
    EXPECT_TRUE(reopened.IsOpen()) << reopened.OpenError();
}

} // namespace
} // namespace usb_end_to_end
