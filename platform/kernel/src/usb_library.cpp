// The USB driver library: descriptor parsing that never reads past the descriptor set, and the
// select-configuration request.
#include "kernel_thread.h"
#include "pool.h"

#include <usbdlib.h>

#include <cstring>
#include <limits>

using namespace k317kernel;

namespace {

constexpr ULONG kUsbdTag = pool::tagOf("USBD");

// True when `size` bytes from `p` lie inside the buffer. The size is compared with the bytes that
// remain, not added to `p`, so a huge size cannot wrap around. With length 32 and `p` at offset
// 30, size 2 fits and size 9 does not.
bool within(const void* begin, size_t length, const void* p, size_t size) {
    auto b = static_cast<const UCHAR*>(begin);
    auto q = static_cast<const UCHAR*>(p);
    return q >= b && q <= b + length && size <= size_t(b + length - q);
}

} // namespace

// Walks from StartPosition by each descriptor's own bLength; type -1 accepts the first one found.
// In a set of lengths 9, 9 and 7 the walk stops at offsets 0, 9 and 18, and at 25 no header fits,
// which ends it. The result is known to fit only for its bLength, so callers must check that
// before using a larger structure.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                             PVOID StartPosition, LONG DescriptorType) {
    auto p = static_cast<UCHAR*>(StartPosition);
    while (within(DescriptorBuffer, TotalLength, p, sizeof(USB_COMMON_DESCRIPTOR))) {
        auto descriptor = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // The loop condition has made bLength readable. A length below the header's 2 bytes is
        // refused because 0 would keep the walk on the same spot for ever.
        if (descriptor->bLength < sizeof(USB_COMMON_DESCRIPTOR) ||
            !within(DescriptorBuffer, TotalLength, p, descriptor->bLength))
            return nullptr; // a malformed set ends the search
        if (DescriptorType == -1 || descriptor->bDescriptorType == DescriptorType)
            return descriptor;
        p += descriptor->bLength;
    }
    return nullptr;
}

// A criterion of -1 matches any value. The buffer must really hold wTotalLength bytes, since that
// field is the only bound for the search.
PUSB_INTERFACE_DESCRIPTOR
USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                    PVOID StartPosition, LONG InterfaceNumber,
                                    LONG AlternateSetting, LONG InterfaceClass,
                                    LONG InterfaceSubClass, LONG InterfaceProtocol) {
    auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    const ULONG total = ConfigurationDescriptor->wTotalLength;
    PVOID position = StartPosition;
    while (PUSB_COMMON_DESCRIPTOR found = USBD_ParseDescriptors(
               ConfigurationDescriptor, total, position, USB_INTERFACE_DESCRIPTOR_TYPE)) {
        if (found->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            return nullptr;
        auto interface = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(found);
        if (matches(InterfaceNumber, interface->bInterfaceNumber) &&
            matches(AlternateSetting, interface->bAlternateSetting) &&
            matches(InterfaceClass, interface->bInterfaceClass) &&
            matches(InterfaceSubClass, interface->bInterfaceSubClass) &&
            matches(InterfaceProtocol, interface->bInterfaceProtocol))
            return interface;
        position = reinterpret_cast<UCHAR*>(found) + found->bLength;
    }
    return nullptr;
}

// Measures the interface list first, then fills one block of that size, so the list must not
// change in between. A null InterfaceDescriptor ends the list. The URB keeps the configuration
// descriptor's pointer, which must stay valid as long as the URB is used. A null result leaves the
// list entries untouched.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    requireIrqlAtMost(DISPATCH_LEVEL, "USBD_CreateConfigurationRequestEx");
    // The URB structure already contains one interface block; it is taken off here because the
    // loop adds a block for every entry, the first included.
    size_t size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (auto entry = InterfaceList; entry->InterfaceDescriptor; ++entry) {
        if (!within(ConfigurationDescriptor, ConfigurationDescriptor->wTotalLength,
                    entry->InterfaceDescriptor, sizeof(USB_INTERFACE_DESCRIPTOR)))
            return nullptr;
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    }
    // The URB header stores its length in a USHORT, so a larger request could not be described.
    if (size > std::numeric_limits<USHORT>::max())
        return nullptr;
    auto urb = static_cast<PURB>(
        pool::allocate(NonPagedPool, size, kUsbdTag, "USBD_CreateConfigurationRequestEx"));
    if (!urb)
        return nullptr;
    std::memset(urb, 0, size);
    urb->UrbSelectConfiguration.Hdr.Length = USHORT(size);
    urb->UrbSelectConfiguration.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto info = &urb->UrbSelectConfiguration.Interface;
    for (auto entry = InterfaceList; entry->InterfaceDescriptor; ++entry) {
        const PUSB_INTERFACE_DESCRIPTOR descriptor = entry->InterfaceDescriptor;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints));
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG i = 0; i < info->NumberOfPipes; ++i)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Points into the URB itself, so the entry's Interface is valid only until the URB is
        // freed.
        entry->Interface = info;
        // Blocks vary with their number of pipes, so the next one is found by Length and not by
        // array indexing.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) +
                                                             info->Length);
    }
    return urb;
}
