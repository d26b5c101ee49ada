// The lower-device hook of the USB bus: a small fake bus below an in-test function driver that
// sends URBs the way a USB driver does (its own IRP, a time-out, cancel on expiry).
#include "kernel_test_support.h"
#include "pass_through_usb_driver.h"

#include <k317kernel_bus.h>
#include <usbdlib.h>
#include <usbioctl.h>
#include <wdmguid.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Answers the device descriptor, keeps bulk transfers pending until told, aborts them.
class FakeUsbDevice final : public k317kernel::UsbPhysicalDevice {
public:
    FakeUsbDevice() : UsbPhysicalDevice("USB\\VID_1234&PID_0001\\BUS0001") {}

    // Completes the oldest pending transfer with `bytes` of 0xA5; false when none is left.
    bool completeOldest(ULONG bytes) {
        // take() has already removed the cancel routine and the list entry, so this thread alone
        // completes the IRP, and does so after the mutex is released.
        PIRP irp = take();
        if (!irp)
            return false;
        PURB urb = urbOf(irp);
        // The fill is not bounded here: `bytes` must not exceed the length the transfer was
        // submitted with.
        std::fill_n(static_cast<UCHAR*>(urb->UrbBulkOrInterruptTransfer.TransferBuffer), bytes,
                    0xA5);
        // Replaces the requested length with the count delivered, which the submitter reads back.
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = bytes;
        completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        return true;
    }
    size_t pendingCount() {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    int cancelled() const { return cancelled_; }

private:
    // Reads the slot that PrepareUrbIrp fills in the next stack location, which is the current one
    // once the IRP reaches this device.
    static PURB urbOf(PIRP irp) {
        return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    }

    // Each request is either completed before returning or, for bulk transfers, parked in
    // `pending_` for completeOldest, an abort or a cancel to finish.
    NTSTATUS submitUrb(PIRP irp, PURB urb) override {
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            USB_DEVICE_DESCRIPTOR descriptor{};
            descriptor.bLength = sizeof descriptor;
            descriptor.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
            descriptor.bcdUSB = 0x0300;
            descriptor.bNumConfigurations = 1;
            auto& request = urb->UrbControlDescriptorRequest;
            // A larger request is cut to the descriptor's 18 bytes and a smaller one gets a
            // truncated copy, so the memcpy stays inside both buffers. The caller sees the count
            // copied.
            request.TransferBufferLength = std::min<ULONG>(request.TransferBufferLength, 18);
            std::memcpy(request.TransferBuffer, &descriptor, request.TransferBufferLength);
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            // Must precede queueing: once the IRP is in the list and the mutex is free, another
            // thread may complete it, and it must not be touched here again.
            IoMarkIrpPending(irp);
            std::lock_guard lock(mutex_);
            // Set under the mutex. If a cancel fires straight away, cancelTransfer waits for the
            // mutex until the push is done, so its erase finds the IRP.
            IoSetCancelRoutine(irp, cancelTransfer);
            pending_.push_back(irp);
            return STATUS_PENDING;
        }
        case URB_FUNCTION_ABORT_PIPE:
            // The parked transfers end first and the abort request last, so its submitter knows
            // that they are finished. take() drops the mutex before each completion.
            while (PIRP pending = take())
                completeUrb(pending, urbOf(pending), USBD_STATUS_CANCELED);
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        default:
            return completeUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
        }
    }

    // The oldest pending transfer whose cancel routine could be taken back.
    PIRP take() {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            // The exchange returns the previous routine. Null means that a cancel has already
            // claimed this IRP, so it is skipped and left for cancelTransfer to erase and
            // complete; otherwise it would be completed twice.
            if (IoSetCancelRoutine(*it, nullptr)) {
                PIRP irp = *it;
                pending_.erase(it);
                return irp;
            }
        }
        return nullptr;
    }

    static VOID cancelTransfer(PDEVICE_OBJECT device, PIRP irp) {
        // A cancel routine is entered with the cancel spin lock held and must release it at the
        // saved IRQL. Doing so first keeps it from being held while waiting for the mutex or
        // completing the IRP.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        // The routine is static, so the instance is found through the device object.
        auto self = static_cast<FakeUsbDevice*>(k317kernel::PhysicalDeviceOf(device));
        {
            std::lock_guard lock(self->mutex_);
            std::erase(self->pending_, irp);
        }
        // Counted before completion, because completion wakes the submitter and the test may read
        // the count right after.
        ++self->cancelled_;
        completeUrb(irp, urbOf(irp), USBD_STATUS_CANCELED);
    }

    // Guards `pending_`; it is not held while an IRP is being completed.
    std::mutex mutex_;
    std::deque<PIRP> pending_;
    std::atomic<int> cancelled_{0};
};

// ---- The in-test function driver ----

using pass_through::FunctionDevice;

NTSTATUS submitUrbSync(PURB urb, LONGLONG timeoutMs) {
    return pass_through::SubmitUrbSync(urb, timeoutMs);
}

// Looks for pool blocks with the IRP tag, padded by a space to four characters. It is meaningful
// only after submitting threads have been joined, since a request under way counts too.
bool irpsOutstanding() {
    auto blocks = k317kernel::OutstandingPool(nullptr);
    return std::any_of(blocks.begin(), blocks.end(), [](auto& b) { return b.tag == "Irp "; });
}

class UsbBus : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver has to be loaded first because plugging the device in runs its AddDevice,
        // which sets FunctionDevice.
        driver_ = k317kernel::LoadDriver(pass_through::DriverEntry, "usbtest");
        bus_ = std::make_shared<FakeUsbDevice>();
        node_ = std::make_unique<k317kernel::DeviceNode>(k317kernel::PlugDevice(bus_, driver_));
        ASSERT_EQ(node_->plugStatus(), STATUS_SUCCESS);
        ASSERT_NE(FunctionDevice, nullptr);
    }
    void TearDown() override {
        // Unplugging leads to the remove request in which the driver deletes its device and clears
        // FunctionDevice. The driver is unloaded only after that has finished.
        node_->unplug();
        EXPECT_TRUE(node_->waitRemoved(std::chrono::seconds(10)));
        EXPECT_EQ(FunctionDevice, nullptr);
        k317kernel::UnloadDriver(driver_);
    }

    // The URB is returned by value but keeps pointing at `buffer`, which must outlive the
    // transfer.
    static URB bulkRead(UCHAR* buffer, ULONG length) {
        URB urb{};
        UsbBuildInterruptOrBulkTransferRequest(
            &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), nullptr, buffer, nullptr, length,
            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
        return urb;
    }
    bool waitForPending(size_t count) {
        // Gives up after a million yields, so a transfer that never arrives fails the test instead
        // of hanging it.
        for (int i = 0; i < 1'000'000 && bus_->pendingCount() < count; ++i)
            std::this_thread::yield();
        return bus_->pendingCount() >= count;
    }

    PDRIVER_OBJECT driver_ = nullptr;
    std::shared_ptr<FakeUsbDevice> bus_;
    std::unique_ptr<k317kernel::DeviceNode> node_;
};

TEST_F(UsbBus, StackSitsOnThePhysicalDeviceAndAnswersSynchronousUrbs) {
    PDEVICE_OBJECT physical = node_->physicalDeviceObject();
    EXPECT_EQ(physical, bus_->deviceObject());
    EXPECT_EQ(physical->AttachedDevice, FunctionDevice);
    // One stack location for the physical device and one for the function device above it.
    EXPECT_EQ(FunctionDevice->StackSize, 2);

    // Properties and interfaces belong to the physical device object only.
    UCHAR small[8];
    ULONG length = 0;
    EXPECT_EQ(
        IoGetDeviceProperty(physical, DevicePropertyBusTypeGuid, sizeof small, small, &length),
        STATUS_BUFFER_TOO_SMALL);
    // The needed size is reported even though 8 bytes were too few for the 16-byte GUID.
    EXPECT_EQ(length, sizeof(GUID));
    EXPECT_EQ(IoGetDeviceProperty(FunctionDevice, DevicePropertyBusTypeGuid, sizeof small, small,
                                  &length),
              STATUS_INVALID_DEVICE_REQUEST);
    UNICODE_STRING link{};
    EXPECT_EQ(IoRegisterDeviceInterface(FunctionDevice, &GUID_BUS_TYPE_USB, nullptr, &link),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);

    USB_DEVICE_DESCRIPTOR descriptor{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &descriptor, nullptr,
                                 sizeof descriptor, nullptr);
    EXPECT_EQ(submitUrbSync(&urb, 5000), STATUS_SUCCESS);
    EXPECT_EQ(URB_STATUS(&urb), USBD_STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    EXPECT_EQ(descriptor.bcdUSB, 0x0300);

    URB unknown{};
    // Matches no case in submitUrb and so reaches the default branch; the error must show in both
    // the returned status and the URB.
    unknown.UrbHeader.Function = 0x7777;
    unknown.UrbHeader.Length = sizeof(_URB_HEADER);
    EXPECT_EQ(submitUrbSync(&unknown, 5000), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(URB_STATUS(&unknown), USBD_STATUS_INVALID_URB_FUNCTION);
    EXPECT_FALSE(irpsOutstanding());
}

TEST_F(UsbBus, PendingTransferCompletesFromTheBusThread) {
    UCHAR buffer[1024] = {};
    URB urb = bulkRead(buffer, sizeof buffer);
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::thread reader([&] { status = submitUrbSync(&urb, 5000); });
    // Until the transfer is parked, completeOldest would find nothing and return false.
    ASSERT_TRUE(waitForPending(1));
    ASSERT_TRUE(bus_->completeOldest(512));
    reader.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 512u);
    EXPECT_EQ(buffer[511], 0xA5);
    // 512 of 1024 bytes were delivered: index 511 is the last one filled, and 512 keeps its
    // initial zero.
    EXPECT_EQ(buffer[512], 0);
}

TEST_F(UsbBus, UnansweredUrbTimesOutIsCancelledAndLeavesNothingBehind) {
    k317kernel::ManualClock clock;
    UCHAR buffer[64];
    URB urb = bulkRead(buffer, sizeof buffer);
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::thread reader([&] { status = submitUrbSync(&urb, 5000); });
    // Waits for the blocked thread, not for the pending transfer, which appears earlier. Advancing
    // between the two would start the five seconds late and the time-out would not expire.
    ASSERT_TRUE(waitForBlockedWaiters(1));
    clock.advance(std::chrono::seconds(5));
    reader.join();
    // SubmitUrbSync reports the time-out in place of the IRP's own status, while the URB still
    // shows the cancellation. It waits for the cancelled IRP to complete before freeing it.
    EXPECT_EQ(status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(URB_STATUS(&urb), USBD_STATUS_CANCELED);
    EXPECT_EQ(bus_->cancelled(), 1);
    EXPECT_EQ(bus_->pendingCount(), 0u);
    EXPECT_FALSE(irpsOutstanding());
}

TEST_F(UsbBus, PipeAbortEndsEveryPendingTransfer) {
    UCHAR a[8], b[8];
    URB first = bulkRead(a, sizeof a), second = bulkRead(b, sizeof b);
    std::atomic<NTSTATUS> firstStatus{STATUS_PENDING}, secondStatus{STATUS_PENDING};
    std::thread r1([&] { firstStatus = submitUrbSync(&first, 5000); });
    std::thread r2([&] { secondStatus = submitUrbSync(&second, 5000); });
    // Both transfers must be parked first; one arriving after the abort would stay pending.
    ASSERT_TRUE(waitForPending(2));
    URB abort{};
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    EXPECT_EQ(submitUrbSync(&abort, 1000), STATUS_SUCCESS);
    r1.join();
    r2.join();
    // This status comes from the completed IRP: the abort took the cancel routines back, so
    // cancelTransfer did not run.
    EXPECT_EQ(firstStatus, STATUS_CANCELLED);
    EXPECT_EQ(secondStatus, STATUS_CANCELLED);
}

TEST(UsbBusType, OnlyAUsbDeviceGetsTheUsbDriver) {
    PDRIVER_OBJECT driver = k317kernel::LoadDriver(pass_through::DriverEntry, "usbtest");
    struct Case {
        const GUID* busType;
        NTSTATUS status;
    } cases[] = {{&GUID_BUS_TYPE_PCI, STATUS_UNSUCCESSFUL},
                 {nullptr, STATUS_OBJECT_NAME_NOT_FOUND}};
    // The PCI device is turned down by AddDevice's own comparison; without a bus type the property
    // query fails and its error is passed on. Both returns come before a device is created, so
    // nothing is attached.
    for (const Case& c : cases) {
        auto device =
            std::make_shared<k317kernel::PhysicalDevice>("PCI\\VEN_1&DEV_2\\0", c.busType);
        k317kernel::DeviceNode node = k317kernel::PlugDevice(device, driver);
        EXPECT_EQ(node.plugStatus(), c.status);
        EXPECT_EQ(node.physicalDeviceObject()->AttachedDevice, nullptr);
        node.unplug();
        EXPECT_TRUE(node.waitRemoved(std::chrono::seconds(10)));
    }
    k317kernel::UnloadDriver(driver);
}

} // namespace
