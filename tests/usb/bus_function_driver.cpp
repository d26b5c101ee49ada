#include "bus_function_driver.h"

#include <wdmguid.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace k317usb_test {
namespace {

struct Extension {
    PDEVICE_OBJECT Lower;
};

PDEVICE_OBJECT functionDevice = nullptr;

PDEVICE_OBJECT LowerDevice() {
    return static_cast<Extension*>(functionDevice->DeviceExtension)->Lower;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(static_cast<Extension*>(device->DeviceExtension)->Lower, irp);
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_REMOVE_DEVICE)
        return PassDown(device, irp);
    PDEVICE_OBJECT lower = static_cast<Extension*>(device->DeviceExtension)->Lower;
    const NTSTATUS status = PassDown(device, irp);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    functionDevice = nullptr;
    return status;
}

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<Extension*>(device->DeviceExtension)->Lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
    PDEVICE_OBJECT device;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    static_cast<Extension*>(device->DeviceExtension)->Lower =
        IoAttachDeviceToDeviceStack(device, physical);
    device->Flags |= DO_POWER_PAGABLE;
    functionDevice = device;
    return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

void PrepareUrbIrp(PIRP irp, URB& urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

BusFunctionDriver::BusFunctionDriver() : driver_(k317kernel::LoadDriver(Entry, "usbsimtest")) {}

BusFunctionDriver::~BusFunctionDriver() {
    k317kernel::UnloadDriver(driver_);
}

PDEVICE_OBJECT BusFunctionDriver::device() {
    return functionDevice;
}

NTSTATUS BusFunctionDriver::submitSync(URB& urb, LONGLONG timeoutMs) {
    PIRP irp = IoAllocateIrp(LowerDevice()->StackSize, FALSE);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PrepareUrbIrp(irp, urb, SignalEvent, &done);
    NTSTATUS status = IoCallDriver(LowerDevice(), irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -timeoutMs * 10'000;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) ==
            STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = STATUS_IO_TIMEOUT;
        } else {
            status = irp->IoStatus.Status;
        }
    }
    IoFreeIrp(irp);
    return status;
}

BusFunctionDriver::Async::Async(URB urb)
    : urb_(urb), irp_(IoAllocateIrp(LowerDevice()->StackSize, FALSE)) {
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    PrepareUrbIrp(irp_, urb_, completed, this);
}

BusFunctionDriver::Async::~Async() {
    IoFreeIrp(irp_);
}

NTSTATUS BusFunctionDriver::Async::submit() {
    return IoCallDriver(LowerDevice(), irp_);
}

NTSTATUS BusFunctionDriver::Async::completed(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* self = static_cast<Async*>(context);
    self->irql_ = KeGetCurrentIrql();
    KeSetEvent(&self->done_, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool BusFunctionDriver::Async::waitEnded() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool BusFunctionDriver::Async::ended() const {
    return KeReadStateEvent(const_cast<PKEVENT>(&done_)) != 0;
}

USBD_PIPE_HANDLE BusFunctionDriver::pipe(UCHAR endpoint) const {
    for (const USBD_PIPE_INFORMATION& pipe : pipes_)
        if (pipe.EndpointAddress == endpoint)
            return pipe.PipeHandle;
    return nullptr;
}

NTSTATUS BusFunctionDriver::selectConfiguration() {
    USB_CONFIGURATION_DESCRIPTOR head{};
    URB urb = descriptorRequest(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, &head, sizeof head);
    NTSTATUS status = submitSync(urb);
    if (!NT_SUCCESS(status))
        return status;
    configuration_.assign(head.wTotalLength, 0);
    urb = descriptorRequest(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, configuration_.data(),
                            head.wTotalLength);
    status = submitSync(urb);
    if (!NT_SUCCESS(status))
        return status;
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    PURB select = USBD_CreateConfigurationRequestEx(descriptor, list);
    for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
        list[0].Interface->Pipes[i].MaximumTransferSize = 0xFFFFFFFF;
    status = submitSync(*select);
    if (NT_SUCCESS(status)) {
        configurationHandle_ = select->UrbSelectConfiguration.ConfigurationHandle;
        const PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
        pipes_.assign(info->Pipes, info->Pipes + info->NumberOfPipes);
        const auto* bytes = reinterpret_cast<const UCHAR*>(info);
        interface_.assign(bytes, bytes + info->Length);
    }
    ExFreePool(select);
    return status;
}

NTSTATUS BusFunctionDriver::selectInterface() {
    std::vector<UCHAR> buffer(sizeof(_URB_SELECT_INTERFACE) - sizeof(USBD_INTERFACE_INFORMATION) +
                              interface_.size());
    auto* urb = reinterpret_cast<PURB>(buffer.data());
    UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(buffer.size()), configurationHandle_, 0,
                                   0);
    std::memcpy(&urb->UrbSelectInterface.Interface, interface_.data(), interface_.size());
    const NTSTATUS status = submitSync(*urb);
    if (NT_SUCCESS(status)) {
        const USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
        pipes_.assign(info.Pipes, info.Pipes + info.NumberOfPipes);
    }
    return status;
}

URB BusFunctionDriver::descriptorRequest(UCHAR type, UCHAR index, void* buffer, ULONG length) {
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0,
                                 buffer, nullptr, length, nullptr);
    return urb;
}

URB BusFunctionDriver::vendorRequest(bool in, UCHAR request, USHORT value, void* buffer,
                                     ULONG length) {
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, 0, request,
                          value, 0, buffer, nullptr, length, nullptr);
    return urb;
}

URB BusFunctionDriver::bulkTransfer(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length,
                                    PMDL mdl) {
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(
        &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, mdl ? nullptr : buffer, mdl, length,
        (in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT) | USBD_SHORT_TRANSFER_OK,
        nullptr);
    return urb;
}

URB BusFunctionDriver::pipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
    URB urb{};
    urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbPipeRequest.Hdr.Function = function;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return urb;
}

} // namespace k317usb_test
