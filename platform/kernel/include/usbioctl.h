// Internal device-control requests of the USB stack.
#pragma once

#include <wdm.h>

#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
#define USB_SUBMIT_URB 0

// IRP_MJ_INTERNAL_DEVICE_CONTROL; Parameters.Others.Argument1 of the stack location carries
// the URB. The bus completes the IRP when the URB has ended, with the URB's status in
// UrbHeader.Status.
#define IOCTL_INTERNAL_USB_SUBMIT_URB                                                              \
    CTL_CODE(FILE_DEVICE_USB, USB_SUBMIT_URB, METHOD_NEITHER, FILE_ANY_ACCESS)
