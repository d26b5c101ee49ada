// The physical device object of one simulated receiver on the USB bus: it turns the function
// driver's URBs into transfers of the receiver and ends them, with the IRPs that carried them,
// when the receiver does. Every URB pends; the IRP is cancellable until it ends.
#pragma once

#include <k317kernel_bus.h>
#include <k317usb_receiver.h>
#include <usb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace k317usb {

class SimulatedUsbDevice final : public k317kernel::UsbPhysicalDevice {
public:
    SimulatedUsbDevice(ReceiverConfig config, std::shared_ptr<Clock> clock);
    ~SimulatedUsbDevice() override;

    SimulatedReceiver& receiver() { return receiver_; }

protected:
    NTSTATUS submitUrb(PIRP irp, PURB urb) override;

private:
    enum class Kind : uint8_t { Data, SelectConfiguration, SelectInterface };
    // One URB with the receiver's transfer that carries it.
    struct UrbTransfer {
        SimulatedUsbDevice* Device;
        PIRP Irp;
        PURB Urb;
        Kind What;
        ULONG* LengthField; // the URB's byte count, set to the bytes moved
        Transfer Io;
        std::atomic<bool> HandedOver{false};      // the second of completion and cancel ends it
        std::atomic<bool> CancelRequested{false}; // the cancel routine has run
        std::atomic<int> References{2};           // the IRP's end, and start() until it returns
    };

    NTSTATUS descriptorRequest(PIRP irp, PURB urb);
    NTSTATUS vendorRequest(PIRP irp, PURB urb);
    NTSTATUS bulkTransfer(PIRP irp, PURB urb);
    NTSTATUS selectConfiguration(PIRP irp, PURB urb);
    NTSTATUS selectInterface(PIRP irp, PURB urb);
    NTSTATUS pipeRequest(PIRP irp, PURB urb);

    // Hands the URB to the receiver as one transfer; the IRP pends until the transfer ends.
    NTSTATUS start(PIRP irp, PURB urb, Kind kind, uint8_t endpoint, ControlRequest setup,
                   PVOID buffer, PMDL mdl, ULONG length, ULONG* lengthField);
    static VOID cancelTransfer(PDEVICE_OBJECT device, PIRP irp);
    void ended(UrbTransfer& transfer);
    void finish(UrbTransfer& transfer);
    static void release(UrbTransfer& transfer);
    // A selection went through: new pipe handles for the interface entries of the URB.
    void selected(const UrbTransfer& transfer);
    void openInterface(USBD_INTERFACE_INFORMATION& info);

    // The endpoint of a pipe handle of the selection in force, or 0.
    uint8_t endpointOf(USBD_PIPE_HANDLE handle);
    bool knownInterface(const USBD_INTERFACE_INFORMATION& info);

    SimulatedReceiver receiver_;
    std::mutex mutex_;                   // guards what follows
    uintptr_t generation_ = 0;           // of the handles in force
    std::vector<uint8_t> configuration_; // the selected configuration's descriptor
    USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
    std::array<bool, 256> openEndpoints_{}; // by address
};

} // namespace k317usb
