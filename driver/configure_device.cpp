/*
 * Puts the device into its configuration with value 1 and stores the pipe handles that transfers
 * use. Configure finds that configuration, reads its full descriptor, selects it, selects its
 * first interface again with another transfer limit, and records the pipes from that last answer;
 * each step needs the result of the one before. ConfigurationBuffers carries the pool blocks
 * between the steps and frees them at the end. ConfigureDevice wraps this in ConfigSemaphore and
 * waits for UrbIdle first, since the handles are cleared and replaced meanwhile.
 */
#include "driver/configure_device.h"
#include "driver/urb_transfers.h"

#include <usbdlib.h>

namespace {

constexpr UCHAR WantedConfigurationValue = 1;
constexpr UCHAR Endpoint81 = 0x81;
constexpr ULONG Endpoint81TransferSize = 0x20000;

// Pool blocks that a configuration takes, freed together whatever the outcome.
struct ConfigurationBuffers {
    PUSB_CONFIGURATION_DESCRIPTOR Descriptor = nullptr;
    PUSBD_INTERFACE_LIST_ENTRY Interfaces = nullptr;
    PURB SelectConfiguration = nullptr;
    PURB SelectInterface = nullptr;

    ~ConfigurationBuffers() {
        Free(Descriptor);
        Free(Interfaces);
        Free(SelectInterface);
        if (SelectConfiguration) // allocated by the USB driver library
            ExFreePool(SelectConfiguration);
    }

    static VOID Free(PVOID block) {
        if (block)
            ExFreePoolWithTag(block, K317PoolTag);
    }
};

PVOID AllocatePool(SIZE_T bytes) {
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, bytes, K317PoolTag);
    if (block)
        RtlZeroMemory(block, bytes);
    return block;
}

NTSTATUS ReadConfigurationDescriptor(DeviceExtension* ext, UCHAR index, PVOID buffer,
                                     ULONG length) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, buffer, nullptr,
                                 length, nullptr);
    return SubmitUrbSync(ext, &urb, ControlTimeoutMs);
}

// The index of the configuration whose value is 1, or STATUS_INVALID_PARAMETER.
NTSTATUS FindConfiguration(DeviceExtension* ext, UCHAR count, PUSB_CONFIGURATION_DESCRIPTOR head,
                           UCHAR* index) {
    // Index and value are separate numbers: descriptors are fetched by index from 0 but matched by
    // bConfigurationValue. On success head holds the matching header, from which Configure takes
    // wTotalLength; with count 0 nothing is read.
    for (UCHAR i = 0; i < count; ++i) {
        const NTSTATUS status = ReadConfigurationDescriptor(ext, i, head, sizeof *head);
        if (!NT_SUCCESS(status))
            return status;
        if (head->bConfigurationValue == WantedConfigurationValue) {
            *index = i;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS SelectConfiguration(DeviceExtension* ext, ConfigurationBuffers& buffers) {
    PUSB_CONFIGURATION_DESCRIPTOR config = buffers.Descriptor;
    if (config->bNumInterfaces == 0)
        return STATUS_INVALID_PARAMETER;
    // One zeroed entry more than there are interfaces: with 2 interfaces, entry 2 keeps a null
    // descriptor and ends the list for the library and for the loop below.
    buffers.Interfaces = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        AllocatePool((config->bNumInterfaces + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY)));
    if (!buffers.Interfaces)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Takes alternate setting 0 of interface i, with class, subclass and protocol left open by -1.
    // An interface number that is not found gives null and so ends the list there.
    for (UCHAR i = 0; i < config->bNumInterfaces; ++i)
        buffers.Interfaces[i].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(config, config, i, 0, -1, -1, -1);
    if (!buffers.Interfaces[0].InterfaceDescriptor)
        return STATUS_INVALID_PARAMETER;
    buffers.SelectConfiguration = USBD_CreateConfigurationRequestEx(config, buffers.Interfaces);
    if (!buffers.SelectConfiguration)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The library has pointed each entry's Interface into the new URB, so the limits written here
    // go out with it.
    for (PUSBD_INTERFACE_LIST_ENTRY entry = buffers.Interfaces; entry->InterfaceDescriptor; ++entry)
        for (ULONG p = 0; p < entry->Interface->NumberOfPipes; ++p)
            entry->Interface->Pipes[p].MaximumTransferSize = 0xFFFFFFFF;
    return SubmitUrbSync(ext, buffers.SelectConfiguration, ControlTimeoutMs);
}

// Selects the first interface again, copied from the configuration's answer, with the larger
// transfer size on the wideband sample endpoint.
NTSTATUS SelectInterface(DeviceExtension* ext, ConfigurationBuffers& buffers) {
    const PUSBD_INTERFACE_INFORMATION selected = buffers.Interfaces[0].Interface;
    // The structure already has room for an interface with one pipe, so that part is swapped for
    // the real length: with six pipes the size grows by five pipe records.
    const ULONG size = sizeof(struct _URB_SELECT_INTERFACE) - sizeof(USBD_INTERFACE_INFORMATION) +
                       selected->Length;
    buffers.SelectInterface = static_cast<PURB>(AllocatePool(size));
    if (!buffers.SelectInterface)
        return STATUS_INSUFFICIENT_RESOURCES;
    PURB urb = buffers.SelectInterface;
    UsbBuildSelectInterfaceRequest(
        urb, static_cast<USHORT>(size),
        buffers.SelectConfiguration->UrbSelectConfiguration.ConfigurationHandle,
        selected->InterfaceNumber, selected->AlternateSetting);
    RtlCopyMemory(&urb->UrbSelectInterface.Interface, selected, selected->Length);
    USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
    for (ULONG p = 0; p < info.NumberOfPipes; ++p)
        if (info.Pipes[p].EndpointAddress == Endpoint81)
            info.Pipes[p].MaximumTransferSize = Endpoint81TransferSize;
    return SubmitUrbSync(ext, urb, ControlTimeoutMs);
}

VOID RecordPipes(DeviceExtension* ext, const USBD_INTERFACE_INFORMATION& info) {
    // The order must agree with the PipeIn and PipeOut slot numbers: PipeReadRequest for pipe 2
    // takes slot PipeIn81 + 2, which has to be endpoint 0x83. An endpoint outside the list is
    // ignored, and one the interface lacks leaves its slot null.
    static constexpr UCHAR Order[PipeCountTotal] = {0x81, 0x82, 0x83, 0x01, 0x02, 0x03};
    for (ULONG p = 0; p < info.NumberOfPipes; ++p)
        for (ULONG slot = 0; slot < PipeCountTotal; ++slot)
            if (info.Pipes[p].EndpointAddress == Order[slot])
                ext->PipeHandles[slot] = info.Pipes[p].PipeHandle;
    ext->Channels[0].ChannelPipe = ext->PipeHandles[PipeIn81];
    ext->Channels[1].ChannelPipe = ext->PipeHandles[PipeIn82];
}

NTSTATUS Configure(DeviceExtension* ext) {
    RtlZeroMemory(ext->PipeHandles, sizeof ext->PipeHandles);
    USB_DEVICE_DESCRIPTOR device;
    NTSTATUS status = ReadDeviceDescriptor(ext, &device);
    if (!NT_SUCCESS(status))
        return status;
    USB_CONFIGURATION_DESCRIPTOR head;
    UCHAR index = 0;
    status = FindConfiguration(ext, device.bNumConfigurations, &head, &index);
    if (!NT_SUCCESS(status))
        return status;
    // The total counts the header itself, so a smaller value is malformed and would give a block
    // too short for the fields read later.
    if (head.wTotalLength < sizeof head)
        return STATUS_INVALID_PARAMETER;
    ConfigurationBuffers buffers;
    buffers.Descriptor =
        static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocatePool(head.wTotalLength));
    if (!buffers.Descriptor)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = ReadConfigurationDescriptor(ext, index, buffers.Descriptor, head.wTotalLength);
    if (NT_SUCCESS(status))
        status = SelectConfiguration(ext, buffers);
    if (NT_SUCCESS(status))
        status = SelectInterface(ext, buffers);
    if (NT_SUCCESS(status))
        RecordPipes(ext, buffers.SelectInterface->UrbSelectInterface.Interface);
    return status;
}

} // namespace

NTSTATUS ConfigureDevice(DeviceExtension* ext) {
    // Neither wait has a time limit, and the semaphore stays held through the second, so an FPGA
    // download has to wait as well.
    KeWaitForSingleObject(&ext->ConfigSemaphore, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&ext->UrbIdle, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = Configure(ext);
    KeReleaseSemaphore(&ext->ConfigSemaphore, IO_NO_INCREMENT, 1, FALSE);
    return status;
}
