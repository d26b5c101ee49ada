// The USB driver library: descriptor parsing, the select-configuration request, and the
// routines that fill URBs for the common requests.
#pragma once

#include <usb.h>

typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor; // NULL ends the list
    PUSBD_INTERFACE_INFORMATION Interface;         // set by USBD_CreateConfigurationRequestEx
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

K317_KERNEL_EXTERN_C_BEGIN

// The first descriptor of DescriptorType (-1: any) at or after StartPosition within the
// TotalLength bytes of DescriptorBuffer, or NULL. A descriptor that claims to reach beyond
// the buffer, or a zero length, ends the search.
NTKERNELAPI PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                                         PVOID StartPosition, LONG DescriptorType);
// The first interface descriptor at or after StartPosition within the configuration (its
// wTotalLength bytes) whose fields match; -1 matches any value.
NTKERNELAPI PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);
// A select-configuration URB in pool for the listed interfaces (free it with ExFreePool),
// each entry's Interface pointing at its part of the URB; NULL when pool is short or an
// interface descriptor lies outside the configuration.
NTKERNELAPI PURB
USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                  PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

K317_KERNEL_EXTERN_C_END

static inline VOID UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType,
                                                UCHAR descriptorIndex, USHORT languageId,
                                                PVOID transferBuffer, PMDL transferBufferMDL,
                                                ULONG transferBufferLength, PURB link) {
    struct _URB_CONTROL_DESCRIPTOR_REQUEST* r = &urb->UrbControlDescriptorRequest;
    r->Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r->Hdr.Length = length;
    r->TransferBufferLength = transferBufferLength;
    r->TransferBufferMDL = transferBufferMDL;
    r->TransferBuffer = transferBuffer;
    r->DescriptorType = descriptorType;
    r->Index = descriptorIndex;
    r->LanguageId = languageId;
    r->UrbLink = link;
}

static inline VOID UsbBuildVendorRequest(PURB urb, USHORT cmd, USHORT length, ULONG transferFlags,
                                         UCHAR reservedBits, UCHAR request, USHORT value,
                                         USHORT index, PVOID transferBuffer, PMDL transferBufferMDL,
                                         ULONG transferBufferLength, PURB link) {
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST* r = &urb->UrbControlVendorClassRequest;
    r->Hdr.Function = cmd;
    r->Hdr.Length = length;
    r->TransferBufferLength = transferBufferLength;
    r->TransferBufferMDL = transferBufferMDL;
    r->TransferBuffer = transferBuffer;
    r->RequestTypeReservedBits = reservedBits;
    r->Request = request;
    r->Value = value;
    r->Index = index;
    r->TransferFlags = transferFlags;
    r->UrbLink = link;
}

static inline VOID
UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                       PVOID transferBuffer, PMDL transferBufferMDL,
                                       ULONG transferBufferLength, ULONG transferFlags, PURB link) {
    struct _URB_BULK_OR_INTERRUPT_TRANSFER* r = &urb->UrbBulkOrInterruptTransfer;
    r->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    r->Hdr.Length = length;
    r->PipeHandle = pipeHandle;
    r->TransferBufferLength = transferBufferLength;
    r->TransferBufferMDL = transferBufferMDL;
    r->TransferBuffer = transferBuffer;
    r->TransferFlags = transferFlags;
    r->UrbLink = link;
}

static inline VOID UsbBuildSelectInterfaceRequest(PURB urb, USHORT length,
                                                  USBD_CONFIGURATION_HANDLE configurationHandle,
                                                  UCHAR interfaceNumber, UCHAR alternateSetting) {
    struct _URB_SELECT_INTERFACE* r = &urb->UrbSelectInterface;
    r->Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    r->Hdr.Length = length;
    r->Interface.AlternateSetting = alternateSetting;
    r->Interface.InterfaceNumber = interfaceNumber;
    r->ConfigurationHandle = configurationHandle;
}
