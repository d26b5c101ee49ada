/*
 * Loads the pass-through test driver and sends URBs to the device below it. Synchronous requests
 * go through submitSync(), while Async carries one URB on an IRP of its own and signals its end
 * through an event. selectConfiguration() stores the pipes, interface entry and handle that pipe()
 * and selectInterface() work from, so it has to succeed first. The static builders return URBs by
 * value, but a buffer or MDL named in one stays the caller's and must live until the request ends.
 */
#include "bus_function_driver.h"

#include "tests/kernel/pass_through_usb_driver.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace k317usb_test {

using pass_through::LowerDevice;
using pass_through::PrepareUrbIrp;

BusFunctionDriver::BusFunctionDriver()
    : driver_(k317kernel::LoadDriver(pass_through::DriverEntry, "usbsimtest")) {}

BusFunctionDriver::~BusFunctionDriver() {
    k317kernel::UnloadDriver(driver_);
}

PDEVICE_OBJECT BusFunctionDriver::device() {
    return pass_through::FunctionDevice;
}

NTSTATUS BusFunctionDriver::submitSync(URB& urb, LONGLONG timeoutMs) {
    return pass_through::SubmitUrbSync(&urb, timeoutMs);
}

// The IRP is sized for the device stack below, so a receiver must be attached by now. It is given
// the addresses of urb_ and of this object, which must stay in place until the request has ended.
BusFunctionDriver::Async::Async(URB urb)
    : urb_(urb), irp_(IoAllocateIrp(LowerDevice()->StackSize, FALSE)) {
    // A notification event stays set once signalled, so ended() can be asked repeatedly.
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    PrepareUrbIrp(irp_, &urb_, completed, this);
}

BusFunctionDriver::Async::~Async() {
    IoFreeIrp(irp_);
}

NTSTATUS BusFunctionDriver::Async::submit() {
    return IoCallDriver(LowerDevice(), irp_);
}

NTSTATUS BusFunctionDriver::Async::completed(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* self = static_cast<Async*>(context);
    // Stored before the event is set, so a thread that sees the end also sees the IRQL.
    self->irql_ = KeGetCurrentIrql();
    KeSetEvent(&self->done_, 0, FALSE);
    // Stops the I/O manager from processing the IRP further: its status stays readable until the
    // destructor frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Polls for up to 20 seconds; false means the end was not seen, and the request is not cancelled.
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
    // The fixed head is read first for wTotalLength; the second read then fetches the interface
    // and endpoint descriptors as well.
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
    // Interface 0, alternate setting 0, with -1 matching any class, subclass and protocol; the
    // null entry ends the list.
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    PURB select = USBD_CreateConfigurationRequestEx(descriptor, list);
    for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
        list[0].Interface->Pipes[i].MaximumTransferSize = 0xFFFFFFFF;
    status = submitSync(*select);
    if (NT_SUCCESS(status)) {
        // list[0].Interface points into the select URB, so everything needed later is copied out
        // before ExFreePool.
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
    // _URB_SELECT_INTERFACE already contains an interface entry with one pipe; its size is
    // replaced by that of the saved entry with all its pipes.
    std::vector<UCHAR> buffer(sizeof(_URB_SELECT_INTERFACE) - sizeof(USBD_INTERFACE_INFORMATION) +
                              interface_.size());
    auto* urb = reinterpret_cast<PURB>(buffer.data());
    UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(buffer.size()), configurationHandle_, 0,
                                   0);
    // Has to follow the build macro, which writes fields of this same entry; the copy brings in
    // the pipe list.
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
    // An MDL takes precedence: the buffer pointer is then passed as null.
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
