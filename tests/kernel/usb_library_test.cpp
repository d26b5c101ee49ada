// The USB driver library over a configuration descriptor laid out byte by byte: interface
// lookup, malformed descriptor sets, and the select-configuration request.
#include "kernel_test_support.h"

#include <usbdlib.h>

#include <vector>

namespace {

// Configuration 1: interface 0 (alternate 0 with six bulk endpoints, alternate 1 with none),
// then interface 1 of class 0xFF with one endpoint.
std::vector<UCHAR> sampleConfiguration() {
    // Bytes 2 and 3 are the total length, filled in at the end. The interface count is 2, because
    // alternate settings are not counted separately.
    std::vector<UCHAR> d = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 2, 1, 0, 0x80, 50};
    auto interface = [&](UCHAR number, UCHAR alternate, UCHAR endpoints, UCHAR cls) {
        d.insert(d.end(),
                 {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls, 0, 0, 0});
    };
    auto endpoint = [&](UCHAR address) {
        d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, 2, 0x00, 0x02, 0});
    };
    // Resulting offsets: interface 0 at 9, its endpoints from 18, alternate 1 at 60, interface 1
    // at 69 and its endpoint at 78, 85 bytes in total.
    interface(0, 0, 6, 0);
    for (UCHAR address : {0x81, 0x82, 0x83, 0x01, 0x02, 0x03})
        endpoint(address);
    interface(0, 1, 0, 0);
    interface(1, 0, 1, 0xFF);
    endpoint(0x84);
    // Low byte first, and only after the last insert: 85 gives 85 and 0.
    d[2] = UCHAR(d.size());
    d[3] = UCHAR(d.size() >> 8);
    return d;
}

// The pointer refers to the vector's own storage, so the vector must not grow or go away while it
// is in use.
PUSB_CONFIGURATION_DESCRIPTOR asConfiguration(std::vector<UCHAR>& bytes) {
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
}

TEST(UsbLibrary, FindsInterfacesByNumberAlternateAndClass) {
    std::vector<UCHAR> bytes = sampleConfiguration();
    PUSB_CONFIGURATION_DESCRIPTOR config = asConfiguration(bytes);
    struct Case {
        // A value of -1 matches anything. With -1, -1, 0xFF the search passes both settings of
        // interface 0 and stops at interface 1, offset 69.
        LONG number, alternate, cls;
        ptrdiff_t offset; // -1: none
    } cases[] = {
        {0, 0, -1, 9},  {0, 1, -1, 9 + 9 + 6 * 7}, {-1, -1, 0xFF, 9 + 9 + 42 + 9},
        {1, 1, -1, -1}, {2, -1, -1, -1},
    };
    for (const Case& c : cases) {
        PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(
            config, config, c.number, c.alternate, c.cls, -1, -1);
        EXPECT_EQ(found ? reinterpret_cast<UCHAR*>(found) - bytes.data() : -1, c.offset)
            << c.number << "/" << c.alternate << "/" << c.cls;
    }
    // A start position after the first interface finds the next one.
    PUSB_INTERFACE_DESCRIPTOR next =
        USBD_ParseConfigurationDescriptorEx(config, bytes.data() + 18, -1, -1, -1, -1, -1);
    // Offset 18 is the first endpoint; the search steps over six endpoints of 7 bytes to alternate
    // 1 at 60.
    EXPECT_EQ(reinterpret_cast<UCHAR*>(next) - bytes.data(), 9 + 9 + 42);
    PUSB_COMMON_DESCRIPTOR endpoint = USBD_ParseDescriptors(
        bytes.data(), ULONG(bytes.size()), bytes.data(), USB_ENDPOINT_DESCRIPTOR_TYPE);
    EXPECT_EQ(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(endpoint)->bEndpointAddress, 0x81);
}

TEST(UsbLibrary, MalformedDescriptorSetsEndTheSearchWithoutReadingPastThem) {
    struct Case {
        const char* what;
        // Offset of a descriptor's first byte, its length, which is overwritten with `length`.
        size_t at;
        UCHAR length;
    } cases[] = {
        {"zero length", 9 + 9, 0},
        {"length past the total", 9 + 9 + 42, 200},
        {"length below a header", 9, 1},
    };
    // A zero length would never advance the search, 200 exceeds the 25 bytes left at offset 60,
    // and 1 is shorter than the two-byte header.
    for (const Case& c : cases) {
        std::vector<UCHAR> bytes = sampleConfiguration();
        bytes[c.at] = c.length;
        PUSB_CONFIGURATION_DESCRIPTOR config = asConfiguration(bytes);
        // Interface 1 lies at 69, behind each damaged spot, so finding it would mean that the
        // search had gone on past the damage.
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 1, -1, -1, -1, -1), nullptr)
            << c.what;
    }
    // wTotalLength claiming less than is there: nothing beyond it is looked at.
    std::vector<UCHAR> bytes = sampleConfiguration();
    // 68 bytes cut off the last byte of alternate 1, which occupies 60 to 68. It must not be
    // found, while alternate 0 at offset 9 still is.
    bytes[2] = 9 + 9 + 42 + 8;
    bytes[3] = 0;
    PUSB_CONFIGURATION_DESCRIPTOR config = asConfiguration(bytes);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1), nullptr);
    EXPECT_NE(USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1), nullptr);
}

TEST(UsbLibrary, ConfigurationRequestHoldsEveryListedInterfaceWithItsPipes) {
    std::vector<UCHAR> bytes = sampleConfiguration();
    PUSB_CONFIGURATION_DESCRIPTOR config = asConfiguration(bytes);
    USBD_INTERFACE_LIST_ENTRY list[3] = {
        {USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(config, config, 1, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr},
    };
    // The list ends at the entry with a null descriptor. The call writes into each entry's
    // Interface where that interface's record lies in the new URB.
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    ASSERT_NE(urb, nullptr);
    // The URB structure already contains one interface record with one pipe, so six pipes add five
    // more. The second interface adds a whole record, whose built-in pipe is enough.
    const size_t expected = sizeof(_URB_SELECT_CONFIGURATION) + 5 * sizeof(USBD_PIPE_INFORMATION) +
                            sizeof(USBD_INTERFACE_INFORMATION);
    EXPECT_EQ(urb->UrbHeader.Length, expected);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, config);
    ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 6u);
    EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(6));
    EXPECT_EQ(list[0].Interface->Pipes[5].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    // The records are packed back to back: the second begins where the first, sized for six pipes,
    // ends.
    EXPECT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface),
              reinterpret_cast<UCHAR*>(list[0].Interface) + GET_USBD_INTERFACE_SIZE(6));
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    EXPECT_EQ(list[1].Interface->NumberOfPipes, 1u);
    // The last record ends exactly at the URB's stated length, with no gap or overrun.
    EXPECT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface) + list[1].Interface->Length,
              reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length);
    // The caller owns the URB and frees it as a pool block; the Interface pointers in the list
    // lead into it and must not be followed afterwards.
    ExFreePool(urb);

    k317kernel::SetPoolFailure([](const std::string& tag, size_t) { return tag == "USBD"; });
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(config, list), nullptr);
    // Cleared before the next check, so that its null result comes from the descriptor and not
    // from a failed allocation.
    k317kernel::SetPoolFailure({});
    // This descriptor is not part of the configuration's bytes, and the request is refused for it.
    USB_INTERFACE_DESCRIPTOR outside{};
    USBD_INTERFACE_LIST_ENTRY stray[2] = {{&outside, nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(config, stray), nullptr);
}

TEST(UsbLibrary, BuildRoutinesFillTheRequests) {
    URB urb{};
    UCHAR data[17];
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0xC3, 0, 0, data,
                          nullptr, sizeof data, nullptr);
    EXPECT_EQ(urb.UrbHeader.Function, URB_FUNCTION_VENDOR_DEVICE);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.Request, 0xC3);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 17u);
    // The direction flag is 1 and the short-transfer flag 2, which together make 3.
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferFlags, 3u);

    // Only the address serves, as a recognisable pipe handle; the value is never read.
    int pipe;
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), &pipe,
                                           data, nullptr, 6, USBD_TRANSFER_DIRECTION_OUT, nullptr);
    EXPECT_EQ(urb.UrbHeader.Function, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.PipeHandle, &pipe);
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 6u);

    // The same URB is built over again, so the checks below also show that the earlier function
    // code was replaced. Type and index 2 must land in separate fields.
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 2, 0, data, nullptr, 9,
                                 nullptr);
    EXPECT_EQ(urb.UrbHeader.Function, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.DescriptorType, USB_CONFIGURATION_DESCRIPTOR_TYPE);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.Index, 2);
}

} // namespace
