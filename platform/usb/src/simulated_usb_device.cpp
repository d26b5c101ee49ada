/*
 * Puts the simulated receiver behind the Windows USB request interface: URBs become receiver
 * transfers whose end completes the IRP. submitUrb picks a handler by function code; the handlers
 * check their input and either complete at once or go through start, ended and finish. A
 * transfer's end and a cancel can race, so the two settle through the cancel routine and
 * HandedOver which of them completes the IRP. Selections hand out handles marked with a
 * generation, which is kept with the open endpoints under one mutex. PluggedReceiver ties such a
 * device to a driver's device node.
 */
#include "simulated_usb_device.h"

#include "descriptors.h"
#include "usb_requests.h"

#include <k317usb_bus.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

namespace k317usb {
namespace {

using namespace detail;

constexpr uint8_t kDeviceIn = kDirectionIn | kTypeStandard | kRecipientDevice;
constexpr uint8_t kDeviceOut = kTypeStandard | kRecipientDevice;
constexpr uint8_t kInterfaceOut = kTypeStandard | kRecipientInterface;
constexpr uint8_t kEndpointOut = kTypeStandard | kRecipientEndpoint;
constexpr ULONG kMaxControlLength = 0xFFFF;

// Handles are made of the selection's generation and what they name, so that one from an
// earlier selection is never taken for a current one.
constexpr uintptr_t kConfigurationTag = 0x1C0;
// Pipe handles carry the bare endpoint address, below 0x100, so the tags set interface and
// configuration handles apart from them.
constexpr uintptr_t kInterfaceTag = 0x100;

// Generation 3 with endpoint 0x81 gives 0x3081; a tag must fit in the low 12 bits, or it would
// change the generation.
PVOID Handle(uintptr_t generation, uintptr_t tag) {
    return reinterpret_cast<PVOID>(generation << 12 | tag);
}

USBD_STATUS UsbdStatusOf(TransferStatus status) {
    switch (status) {
    case TransferStatus::Success:
        return USBD_STATUS_SUCCESS;
    case TransferStatus::Stall:
        return USBD_STATUS_STALL_PID;
    case TransferStatus::Cancelled:
        return USBD_STATUS_CANCELED;
    case TransferStatus::DeviceGone:
        return USBD_STATUS_DEVICE_GONE;
    }
    return USBD_STATUS_DEV_NOT_RESPONDING;
}

struct InterfaceSetting {
    const uint8_t* Interface = nullptr;
    std::vector<const uint8_t*> Endpoints;
};

// An interface setting within a configuration descriptor, walked by the descriptors' lengths;
// a descriptor that runs past the end stops the walk.
InterfaceSetting FindInterface(const uint8_t* configuration, size_t length, uint8_t number,
                               uint8_t alternate) {
    InterfaceSetting setting;
    // A length byte below 2 would not cover the descriptor's own header, and 0 would never move
    // on, so either ends the walk.
    for (size_t at = 0;
         at + 2 <= length && configuration[at] >= 2 && at + configuration[at] <= length;
         at += configuration[at]) {
        const uint8_t* descriptor = configuration + at;
        if (descriptor[1] == kInterfaceDescriptorType && descriptor[0] >= 9) {
            // The endpoints after an interface descriptor belong to it until the next interface
            // descriptor, which therefore ends the collection.
            if (setting.Interface)
                break;
            if (descriptor[2] == number && descriptor[3] == alternate)
                setting.Interface = descriptor;
        } else if (setting.Interface && descriptor[1] == kEndpointDescriptorType &&
                   descriptor[0] >= 7) {
            setting.Endpoints.push_back(descriptor);
        }
    }
    return setting;
}

// Walks the interface entries of a selection request that lie within its length.
template <typename Visit>
bool ForEachInterface(PURB urb, USBD_INTERFACE_INFORMATION* first, Visit&& visit) {
    auto* at = reinterpret_cast<uint8_t*>(first);
    const auto* end = reinterpret_cast<const uint8_t*>(urb) + urb->UrbHeader.Length;
    constexpr size_t kHead = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    // An entry may have no pipes, so only the part before Pipes is required. Its Length must cover
    // that part, which also makes each step move forward.
    while (at + kHead <= end) {
        auto& info = *reinterpret_cast<USBD_INTERFACE_INFORMATION*>(at);
        if (info.Length < kHead || at + info.Length > end || !visit(info))
            return false;
        at += info.Length;
    }
    return true;
}

// The instance ids of the receivers plugged in, compared without regard to case as interface
// paths are. A receiver whose serial number another one plugged in has already gets an id with
// a suffix, as the system gives a device whose serial number is not unique an id of its own.
class LiveInstanceIds {
public:
    // The search and the insertion share one lock, so two receivers cannot get the same id. A
    // second receiver with the same base gets the suffix &2, a third &3; a released id is free
    // again.
    std::string acquire(const std::string& base) {
        std::lock_guard lock(mutex_);
        std::string id = base;
        for (int n = 2; live_.count(Lowered(id)); ++n)
            id = base + "&" + std::to_string(n);
        live_.insert(Lowered(id));
        return id;
    }
    void release(const std::string& id) {
        std::lock_guard lock(mutex_);
        live_.erase(Lowered(id));
    }

private:
    static std::string Lowered(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }

    std::mutex mutex_;
    std::set<std::string> live_;
};

LiveInstanceIds& InstanceIds() {
    static LiveInstanceIds ids;
    return ids;
}

} // namespace

std::string InstanceIdOf(const ReceiverConfig& config) {
    // With four-digit ids the prefix is 22 characters and fits the buffer; the serial number is
    // appended outside it.
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", config.VendorId, config.ProductId);
    return ids + config.SerialNumber;
}

// The base class is built first, so the id is read from config before receiver_ takes it over.
SimulatedUsbDevice::SimulatedUsbDevice(ReceiverConfig config, std::shared_ptr<Clock> clock)
    : UsbPhysicalDevice(InstanceIds().acquire(InstanceIdOf(config))),
      receiver_(std::move(config), std::move(clock)) {}

SimulatedUsbDevice::~SimulatedUsbDevice() {
    InstanceIds().release(instanceId());
}

NTSTATUS SimulatedUsbDevice::submitUrb(PIRP irp, PURB urb) {
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return descriptorRequest(irp, urb);
    case URB_FUNCTION_VENDOR_DEVICE:
        return vendorRequest(irp, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return bulkTransfer(irp, urb);
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return selectConfiguration(irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
        return selectInterface(irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return pipeRequest(irp, urb);
    default:
        return completeUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

// ---- Requests ----

NTSTATUS SimulatedUsbDevice::descriptorRequest(PIRP irp, PURB urb) {
    auto& request = urb->UrbControlDescriptorRequest;
    // The high byte of the setup value is the descriptor type and the low byte the index: type 2,
    // index 0 gives 0x0200.
    const ControlRequest setup{kDeviceIn, kGetDescriptor,
                               static_cast<uint16_t>(request.DescriptorType << 8 | request.Index),
                               request.LanguageId};
    return start(irp, urb, Kind::Data, kControlEndpoint, setup, request.TransferBuffer,
                 request.TransferBufferMDL, request.TransferBufferLength,
                 &request.TransferBufferLength);
}

NTSTATUS SimulatedUsbDevice::vendorRequest(PIRP irp, PURB urb) {
    auto& request = urb->UrbControlVendorClassRequest;
    const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    // Without reserved bits, the request type is 0xC0 for a read and 0x40 for a write.
    const ControlRequest setup{static_cast<uint8_t>((in ? kDirectionIn : 0) | kTypeVendor |
                                                    request.RequestTypeReservedBits),
                               request.Request, request.Value, request.Index};
    return start(irp, urb, Kind::Data, kControlEndpoint, setup, request.TransferBuffer,
                 request.TransferBufferMDL, request.TransferBufferLength,
                 &request.TransferBufferLength);
}

NTSTATUS SimulatedUsbDevice::bulkTransfer(PIRP irp, PURB urb) {
    auto& request = urb->UrbBulkOrInterruptTransfer;
    const uint8_t endpoint = endpointOf(request.PipeHandle);
    if (endpoint == 0)
        return completeUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    return start(irp, urb, Kind::Data, endpoint, {}, request.TransferBuffer,
                 request.TransferBufferMDL, request.TransferBufferLength,
                 &request.TransferBufferLength);
}

NTSTATUS SimulatedUsbDevice::selectConfiguration(PIRP irp, PURB urb) {
    auto& request = urb->UrbSelectConfiguration;
    const PUSB_CONFIGURATION_DESCRIPTOR descriptor = request.ConfigurationDescriptor;
    uint8_t value = 0; // no descriptor: back to the unconfigured state
    if (descriptor) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor);
        // Each interface the driver names must be in its descriptor, since openInterface later
        // reads the setting found for it.
        const bool named = ForEachInterface(urb, &request.Interface, [&](auto& info) {
            return FindInterface(bytes, descriptor->wTotalLength, info.InterfaceNumber,
                                 info.AlternateSetting)
                       .Interface != nullptr;
        });
        if (!named)
            return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        value = descriptor->bConfigurationValue;
    }
    return start(irp, urb, Kind::SelectConfiguration, kControlEndpoint,
                 {kDeviceOut, kSetConfiguration, value, 0}, nullptr, nullptr, 0, nullptr);
}

NTSTATUS SimulatedUsbDevice::selectInterface(PIRP irp, PURB urb) {
    auto& request = urb->UrbSelectInterface;
    if (!knownInterface(request.Interface))
        return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    const ControlRequest setup{kInterfaceOut, kSetInterface, request.Interface.AlternateSetting,
                               request.Interface.InterfaceNumber};
    return start(irp, urb, Kind::SelectInterface, kControlEndpoint, setup, nullptr, nullptr, 0,
                 nullptr);
}

NTSTATUS SimulatedUsbDevice::pipeRequest(PIRP irp, PURB urb) {
    const uint8_t endpoint = endpointOf(urb->UrbPipeRequest.PipeHandle);
    if (endpoint == 0)
        return completeUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
        receiver_.abortEndpoint(endpoint); // returns once every transfer of the pipe has ended
        return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
    }
    // The host side forgets the halt; the device hears it as a cleared endpoint halt.
    return start(irp, urb, Kind::Data, kControlEndpoint,
                 {kEndpointOut, kClearFeature, kEndpointHalt, endpoint}, nullptr, nullptr, 0,
                 nullptr);
}

// ---- Transfers and their IRPs ----

NTSTATUS SimulatedUsbDevice::start(PIRP irp, PURB urb, Kind kind, uint8_t endpoint,
                                   ControlRequest setup, PVOID buffer, PMDL mdl, ULONG length,
                                   ULONG* lengthField) {
    // A transfer may come with an MDL in place of a buffer. A mapping that fails leaves buffer
    // null and is reported as a lack of resources, while a missing buffer is a bad parameter.
    if (!buffer && mdl)
        buffer = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    if (length > 0 && !buffer) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        return complete(irp, mdl ? STATUS_INSUFFICIENT_RESOURCES : STATUS_INVALID_PARAMETER);
    }
    if (endpoint == kControlEndpoint && length > kMaxControlLength)
        return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);

    // Two holders share the transfer: this function until its release at the end, and the path
    // that runs finish. So it can still be read here after the IRP has been completed elsewhere.
    auto* transfer = new UrbTransfer{this, irp, urb, kind, lengthField, {}};
    transfer->Io.Endpoint = endpoint;
    transfer->Io.Setup = setup;
    transfer->Io.Buffer = static_cast<uint8_t*>(buffer);
    transfer->Io.Length = length;
    transfer->Io.Completion = [transfer](Transfer&) { transfer->Device->ended(*transfer); };
    irp->Tail.Overlay.DriverContext[0] = transfer;

    // Cancellable before the receiver sees it, so that no end can come before the routine.
    // Once the receiver has it, the IRP may end at any moment: only the transfer is looked at.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancelTransfer);
    // IoCancelIrp may have run before the routine was set and then called nothing, so the flag is
    // looked at once more. In that case the transfer never goes to the receiver.
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST)) { // IoCancelIrp may set it meanwhile
        transfer->Io.Status = TransferStatus::Cancelled;
        transfer->Io.Actual = 0;
        ended(*transfer);
    } else if (receiver_.submit(transfer->Io) == Submitted::Completed) {
        ended(*transfer);
    } else if (transfer->CancelRequested) {
        // A cancel routine that ran before submit had queued the transfer found nothing to cancel;
        // this second try ends it.
        receiver_.cancel(transfer->Io); // cancelled while it was being handed over
    }
    release(*transfer);
    return STATUS_PENDING;
}

VOID SimulatedUsbDevice::cancelTransfer(PDEVICE_OBJECT, PIRP irp) {
    // The routine is entered with the cancel spin lock held. It is given back first, because the
    // receiver's own lock and perhaps the completion follow.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* transfer = static_cast<UrbTransfer*>(irp->Tail.Overlay.DriverContext[0]);
    // Set before the receiver is asked: if the transfer is not queued yet, start sees the flag
    // after submit and cancels it then.
    transfer->CancelRequested = true;
    transfer->Device->receiver_.cancel(transfer->Io); // ends it when it still pends
    // If ended has been here first, it left the completion to this routine.
    if (transfer->HandedOver.exchange(true))
        transfer->Device->finish(*transfer);
}

// Getting the routine back means that it will not run, and this call may complete. Null means that
// IoCancelIrp has taken it: the first of the two to set HandedOver leaves, and the second
// completes.
void SimulatedUsbDevice::ended(UrbTransfer& transfer) {
    // A cancel routine that has been called touches the IRP still: whichever of the two comes
    // second completes it.
    if (IoSetCancelRoutine(transfer.Irp, nullptr) == nullptr && !transfer.HandedOver.exchange(true))
        return;
    finish(transfer);
}

void SimulatedUsbDevice::finish(UrbTransfer& transfer) {
    const bool success = transfer.Io.Status == TransferStatus::Success;
    // The length field lies in the URB, so it is written before the completion gives the URB back
    // to the driver.
    if (transfer.LengthField)
        *transfer.LengthField = success ? transfer.Io.Actual : 0;
    // The handles must be in the URB before the driver sees it complete; a failed selection leaves
    // the current one as it was.
    if (success && transfer.What != Kind::Data)
        selected(transfer);
    // The bus completes as a DPC does.
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    completeUrb(transfer.Irp, transfer.Urb, UsbdStatusOf(transfer.Io.Status));
    KeLowerIrql(irql);
    release(transfer);
}

void SimulatedUsbDevice::release(UrbTransfer& transfer) {
    if (--transfer.References == 0)
        delete &transfer;
}

// ---- Configuration and pipes ----

void SimulatedUsbDevice::selected(const UrbTransfer& transfer) {
    std::lock_guard lock(mutex_);
    // The new generation and the cleared table turn away pipe handles given out before, for an
    // interface selection as well.
    ++generation_;
    openEndpoints_ = {};
    if (transfer.What == Kind::SelectInterface) {
        openInterface(transfer.Urb->UrbSelectInterface.Interface);
        return;
    }
    auto& request = transfer.Urb->UrbSelectConfiguration;
    configuration_.clear();
    configurationHandle_ = nullptr;
    if (const PUSB_CONFIGURATION_DESCRIPTOR descriptor = request.ConfigurationDescriptor) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor);
        // Copied because later interface selections read it, when the driver may have freed its
        // own.
        configuration_.assign(bytes, bytes + descriptor->wTotalLength);
        configurationHandle_ = Handle(generation_, kConfigurationTag);
        ForEachInterface(transfer.Urb, &request.Interface, [&](auto& info) {
            openInterface(info);
            return true;
        });
    }
    request.ConfigurationHandle = configurationHandle_;
}

// Needs mutex_ held and a setting that is in configuration_; the selection handlers look the
// setting up before they start the request.
void SimulatedUsbDevice::openInterface(USBD_INTERFACE_INFORMATION& info) {
    const InterfaceSetting setting = FindInterface(configuration_.data(), configuration_.size(),
                                                   info.InterfaceNumber, info.AlternateSetting);
    const uint8_t* interface = setting.Interface;
    info.Class = interface[5];
    info.SubClass = interface[6];
    info.Protocol = interface[7];
    info.InterfaceHandle = Handle(generation_, kInterfaceTag | info.InterfaceNumber);
    // With 4 endpoints and an entry for 2 pipes only the first 2 are opened; an entry for 6 is
    // told 4.
    info.NumberOfPipes = std::min<ULONG>(info.NumberOfPipes, setting.Endpoints.size());
    for (ULONG i = 0; i < info.NumberOfPipes; ++i) {
        const uint8_t* endpoint = setting.Endpoints[i];
        USBD_PIPE_INFORMATION& pipe = info.Pipes[i];
        pipe.EndpointAddress = endpoint[2];
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint[3] & 3);
        pipe.MaximumPacketSize = static_cast<USHORT>(endpoint[4] | endpoint[5] << 8);
        pipe.Interval = endpoint[6];
        pipe.PipeHandle = Handle(generation_, pipe.EndpointAddress);
        openEndpoints_[pipe.EndpointAddress] = true;
    }
}

bool SimulatedUsbDevice::knownInterface(const USBD_INTERFACE_INFORMATION& info) {
    std::lock_guard lock(mutex_);
    return configurationHandle_ != nullptr &&
           FindInterface(configuration_.data(), configuration_.size(), info.InterfaceNumber,
                         info.AlternateSetting)
                   .Interface != nullptr;
}

// Returns 0 for a handle that names no open pipe; 0 is free for this because endpoint 0 is the
// control endpoint. The generation must match, and bits 8 to 11 must be clear, which turns away
// interface and configuration handles: in generation 3, 0x3081 can pass but 0x3100 cannot.
uint8_t SimulatedUsbDevice::endpointOf(USBD_PIPE_HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const auto endpoint = static_cast<uint8_t>(value & 0xFF);
    std::lock_guard lock(mutex_);
    if (value >> 12 != generation_ || (value & 0xF00) != 0 || !openEndpoints_[endpoint])
        return 0;
    return endpoint;
}

// ---- PluggedReceiver ----

PluggedReceiver::PluggedReceiver(_DRIVER_OBJECT* driver, ReceiverConfig config,
                                 std::shared_ptr<Clock> clock)
    : device_(std::make_shared<SimulatedUsbDevice>(std::move(config), std::move(clock))),
      node_(k317kernel::PlugDevice(device_, driver)) {}

PluggedReceiver::~PluggedReceiver() {
    // A zero wait only asks whether the node has gone already, so a removal that is done is not
    // repeated.
    if (!node_.waitRemoved(std::chrono::milliseconds(0))) {
        unplug();
        node_.waitRemoved(std::chrono::seconds(10));
    }
}

SimulatedReceiver& PluggedReceiver::receiver() {
    return device_->receiver();
}

const std::string& PluggedReceiver::instanceId() const {
    return device_->instanceId();
}

void PluggedReceiver::unplug() {
    // The receiver goes first, so that waiting transfers are ended and new ones fail at once
    // before the node is unplugged.
    device_->receiver().unplug();
    node_.unplug();
}

} // namespace k317usb
