// A minimal in-test function driver above the simulated USB bus: it attaches to each receiver
// plugged in and sends URBs as a USB driver does, on IRPs of its own, synchronously with a
// time-out (cancelled when it expires) or asynchronously with a completion routine.
#pragma once

#include <k317kernel_test.h>
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>
#include <wdm.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace k317usb_test {

class BusFunctionDriver {
public:
    BusFunctionDriver();
    ~BusFunctionDriver();

    PDRIVER_OBJECT driver() const { return driver_; }
    // The function device of the last receiver plugged in; null once it is removed.
    static PDEVICE_OBJECT device();

    NTSTATUS submitSync(URB& urb, LONGLONG timeoutMs = 5000);

    // One URB in flight; it tells its end, and the IRQL its completion ran at.
    class Async {
    public:
        explicit Async(URB urb);
        ~Async();
        URB& urb() { return urb_; }
        PIRP irp() const { return irp_; }
        NTSTATUS submit();
        // Waits (in real time, briefly) for the end; its status.
        bool waitEnded();
        bool ended() const;
        NTSTATUS status() const { return irp_->IoStatus.Status; }
        KIRQL completionIrql() const { return irql_; }

    private:
        static NTSTATUS completed(PDEVICE_OBJECT, PIRP irp, PVOID context);

        URB urb_;
        PIRP irp_;
        KEVENT done_;
        KIRQL irql_ = 0xFF;
    };

    // The selected interface's pipes, after a successful selectConfiguration().
    const std::vector<USBD_PIPE_INFORMATION>& pipes() const { return pipes_; }
    USBD_PIPE_HANDLE pipe(UCHAR endpoint) const;
    USBD_CONFIGURATION_HANDLE configurationHandle() const { return configurationHandle_; }
    // Reads the configuration descriptor with value 1 and selects it as the driver does.
    NTSTATUS selectConfiguration();
    // The interface selected again, copied from the configuration's answer.
    NTSTATUS selectInterface();

    static URB descriptorRequest(UCHAR type, UCHAR index, void* buffer, ULONG length);
    static URB vendorRequest(bool in, UCHAR request, USHORT value, void* buffer, ULONG length);
    static URB bulkTransfer(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length,
                            PMDL mdl = nullptr);
    static URB pipeRequest(USHORT function, USBD_PIPE_HANDLE pipe);

private:
    PDRIVER_OBJECT driver_;
    std::vector<UCHAR> configuration_;
    std::vector<USBD_PIPE_INFORMATION> pipes_;
    std::vector<UCHAR> interface_; // the interface entry of the last selection
    USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
};

} // namespace k317usb_test
