// The device descriptor that the small in-test USB devices below the driver answer with: a
// USB 2 device with one configuration. Kernel-header test files only.
#pragma once

#include <usb.h>

inline USB_DEVICE_DESCRIPTOR Usb2DeviceDescriptor() {
    USB_DEVICE_DESCRIPTOR descriptor{};
    descriptor.bLength = sizeof descriptor;
    descriptor.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    descriptor.bcdUSB = 0x0200;
    descriptor.bNumConfigurations = 1;
    return descriptor;
}
