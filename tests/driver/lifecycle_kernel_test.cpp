// The driver's device object seen from inside the kernel: AddDevice and what it refuses, a
// device added but not yet started, the hold queue's drain and cancel, and the power paths
// whose requests the lower driver fails. The device sits on a minimal USB device that answers
// only its device descriptor; AddDevice is called by hand on top of a bystander driver's
// node, so that the device can be looked at before the system starts it.
#include <k317kernel_bus.h>
#include <k317kernel_test.h>
#include <usb.h>
#include <wdm.h>
#include <wdmguid.h>

#include <gtest/gtest.h>

#include "device_descriptor_support.h"
#include "driver/device_control.h"
#include "driver/device_extension.h"
#include "driver/hold_queue.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry);

namespace {

class MinimalUsbDevice final : public k317kernel::UsbPhysicalDevice {
public:
    MinimalUsbDevice() : UsbPhysicalDevice("USB\\VID_4B31&PID_0317\\KERNEL01") {}

    std::atomic<NTSTATUS> systemPowerFailure{STATUS_SUCCESS};
    std::atomic<NTSTATUS> devicePowerFailure{STATUS_SUCCESS};
    std::atomic<int> urbs{0};

    NTSTATUS dispatchPower(PIRP irp) override {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        const NTSTATUS failure = stack->Parameters.Power.Type == SystemPowerState
                                     ? systemPowerFailure.load()
                                     : devicePowerFailure.load();
        if (stack->MinorFunction != IRP_MN_SET_POWER || NT_SUCCESS(failure))
            return UsbPhysicalDevice::dispatchPower(irp);
        PoStartNextPowerIrp(irp);
        return complete(irp, failure);
    }

protected:
    NTSTATUS submitUrb(PIRP irp, PURB urb) override {
        ++urbs;
        auto& request = urb->UrbControlDescriptorRequest;
        if (urb->UrbHeader.Function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
            request.DescriptorType != USB_DEVICE_DESCRIPTOR_TYPE ||
            request.TransferBufferLength < sizeof(USB_DEVICE_DESCRIPTOR))
            return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
        const USB_DEVICE_DESCRIPTOR descriptor = Usb2DeviceDescriptor();
        std::memcpy(request.TransferBuffer, &descriptor, sizeof descriptor);
        request.TransferBufferLength = sizeof descriptor;
        return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
    }
};

NTSTATUS BystanderAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT) {
    return STATUS_SUCCESS;
}

NTSTATUS BystanderEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = BystanderAddDevice;
    return STATUS_SUCCESS;
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// One IRP that the test sends to a device and takes back when it completes.
class TestIrp {
public:
    explicit TestIrp(PDEVICE_OBJECT target)
        : target_(target), irp_(IoAllocateIrp(target->StackSize, FALSE)) {
        KeInitializeEvent(&done_, NotificationEvent, FALSE);
        irp_->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoSetCompletionRoutine(irp_, SignalDone, &done_, TRUE, TRUE, TRUE);
    }
    TestIrp(const TestIrp&) = delete;
    TestIrp& operator=(const TestIrp&) = delete;
    // A request a failed test left held is cancelled first; one still in flight is left.
    ~TestIrp() {
        if (!completed())
            IoCancelIrp(irp_);
        if (completed())
            IoFreeIrp(irp_);
        else
            ADD_FAILURE() << "a request is still in flight";
    }

    static std::unique_ptr<TestIrp> version(PDEVICE_OBJECT target, ULONG* out) {
        auto r = std::make_unique<TestIrp>(target);
        PIO_STACK_LOCATION stack = r->next();
        stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        stack->Parameters.DeviceIoControl.IoControlCode = IoctlGetDriverVersion;
        stack->Parameters.DeviceIoControl.OutputBufferLength = sizeof *out;
        r->irp_->AssociatedIrp.SystemBuffer = out;
        return r;
    }
    static std::unique_ptr<TestIrp> pnp(PDEVICE_OBJECT target, UCHAR minor) {
        auto r = std::make_unique<TestIrp>(target);
        r->next()->MajorFunction = IRP_MJ_PNP;
        r->next()->MinorFunction = minor;
        return r;
    }

    PIO_STACK_LOCATION next() { return IoGetNextIrpStackLocation(irp_); }
    NTSTATUS send() { return IoCallDriver(target_, irp_); }
    bool completed() { return KeReadStateEvent(&done_) != 0; }
    NTSTATUS status() const { return irp_->IoStatus.Status; }
    ULONG_PTR information() const { return irp_->IoStatus.Information; }
    PIRP irp() const { return irp_; }

private:
    PDEVICE_OBJECT target_;
    PIRP irp_;
    KEVENT done_;
};

TEST(DriverAddDevice, RefusesADeviceNotOnAUsbBusAndReturnsAFailedBusTypeRead) {
    struct Case {
        const GUID* busType;
        NTSTATUS expected;
    };
    for (const Case c : {Case{&GUID_BUS_TYPE_PCI, STATUS_UNSUCCESSFUL},
                         Case{nullptr, STATUS_OBJECT_NAME_NOT_FOUND}}) {
        PDRIVER_OBJECT driver = k317kernel::LoadDriver(DriverEntry, "K317");
        ASSERT_NE(driver, nullptr);
        auto physical =
            std::make_shared<k317kernel::PhysicalDevice>("PCI\\VEN_1&DEV_2\\0", c.busType);
        k317kernel::DeviceNode node = k317kernel::PlugDevice(physical, driver);
        EXPECT_EQ(node.plugStatus(), c.expected);
        EXPECT_EQ(driver->DeviceObject, nullptr);
        EXPECT_EQ(node.physicalDeviceObject()->AttachedDevice, nullptr);
        node.unplug();
        k317kernel::UnloadDriver(driver); // stops the test when a device or pool is left
    }
}

class DriverStack : public testing::Test {
protected:
    void SetUp() override {
        driver_ = k317kernel::LoadDriver(DriverEntry, "K317");
        bystander_ = k317kernel::LoadDriver(BystanderEntry, "bystander");
        ASSERT_NE(driver_, nullptr);
        ASSERT_NE(bystander_, nullptr);
        node_.emplace(k317kernel::PlugDevice(bus_, bystander_));
        ASSERT_EQ(node_->plugStatus(), STATUS_SUCCESS);
        pdo_ = node_->physicalDeviceObject();
    }
    void TearDown() override {
        k317kernel::SetPoolFailure({});
        node_->unplug(); // surprise removal and removal reach the driver's device on top
        k317kernel::UnloadDriver(driver_);
        k317kernel::UnloadDriver(bystander_);
    }

    NTSTATUS addDevice() { return driver_->DriverExtension->AddDevice(driver_, pdo_); }
    PDEVICE_OBJECT device() const { return pdo_->AttachedDevice; }
    DeviceExtension* ext() const { return ExtensionOf(device()); }
    NTSTATUS start() {
        auto request = TestIrp::pnp(device(), IRP_MN_START_DEVICE);
        EXPECT_EQ(request->send(), STATUS_SUCCESS);
        EXPECT_TRUE(request->completed());
        return request->status();
    }
    LONG ioCount() const {
        KIRQL irql;
        KeAcquireSpinLock(&ext()->IoCountLock, &irql);
        const LONG count = ext()->IoCount;
        KeReleaseSpinLock(&ext()->IoCountLock, irql);
        return count;
    }
    // A power request completes before its last routine counts out on the power thread: true
    // once the count is back at the base count alone.
    bool countSettles() const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ioCount() != 1)
            if (std::chrono::steady_clock::now() > limit)
                return false;
        return true;
    }
    // Added and started, as the system leaves it after plugging.
    void addAndStart() {
        ASSERT_EQ(addDevice(), STATUS_SUCCESS);
        ASSERT_EQ(start(), STATUS_SUCCESS);
    }

    k317kernel::ManualClock clock_; // the device never leaves a transfer pending
    std::shared_ptr<MinimalUsbDevice> bus_ = std::make_shared<MinimalUsbDevice>();
    PDRIVER_OBJECT driver_ = nullptr;
    PDRIVER_OBJECT bystander_ = nullptr;
    std::optional<k317kernel::DeviceNode> node_;
    PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(DriverStack, AnInterfaceThatCannotBeRegisteredUndoesTheDevice) {
    k317kernel::SetPoolFailure([](const std::string& tag, size_t) { return tag == "IoDi"; });
    EXPECT_EQ(addDevice(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(device(), nullptr);
    EXPECT_EQ(driver_->DeviceObject, nullptr);
}

TEST_F(DriverStack, AnAddedDeviceHoldsRequestsUntilItIsStarted) {
    ASSERT_EQ(addDevice(), STATUS_SUCCESS);
    ASSERT_NE(device(), nullptr);
    EXPECT_EQ(device()->DeviceType, FILE_DEVICE_UNKNOWN);
    EXPECT_EQ(device()->Flags &
                  (DO_DIRECT_IO | DO_POWER_PAGABLE | DO_EXCLUSIVE | DO_DEVICE_INITIALIZING),
              DO_DIRECT_IO | DO_POWER_PAGABLE | DO_EXCLUSIVE);
    EXPECT_EQ(ext()->LowerDevice, pdo_);
    EXPECT_EQ(ext()->DeviceState, NotStarted);
    EXPECT_EQ(ext()->Connected, 1);
    EXPECT_EQ(ioCount(), 1);
    EXPECT_NE(KeReadStateEvent(&ext()->StopEvent), 0);
    EXPECT_EQ(KeReadStateEvent(&ext()->RemoveEvent), 0);
    EXPECT_EQ(node_->reportedDevicePower(), PowerDeviceD0);

    ULONG version = 0;
    auto held = TestIrp::version(device(), &version);
    EXPECT_EQ(held->send(), STATUS_PENDING);
    EXPECT_FALSE(held->completed());
    EXPECT_EQ(start(), STATUS_SUCCESS);
    ASSERT_TRUE(held->completed());
    EXPECT_EQ(held->status(), STATUS_SUCCESS);
    EXPECT_EQ(held->information(), sizeof version);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(ext()->DeviceState, Working);
    EXPECT_EQ(ioCount(), 1);
}

TEST_F(DriverStack, ARequestCancelledBeforeItIsHeldEndsCancelled) {
    ASSERT_EQ(addDevice(), STATUS_SUCCESS);
    ULONG version = 0;
    auto cancelled = TestIrp::version(device(), &version);
    EXPECT_FALSE(IoCancelIrp(cancelled->irp())); // no routine yet: only marked
    EXPECT_EQ(cancelled->send(), STATUS_PENDING);
    ASSERT_TRUE(cancelled->completed());
    EXPECT_EQ(cancelled->status(), STATUS_CANCELLED);
    EXPECT_TRUE(IsListEmpty(&ext()->HoldQueue));
}

// A drain while the queue holds again gives the first request back to the queue and stops
// there instead of going round for ever; the held requests stay cancellable.
TEST_F(DriverStack, ADrainWhileTheQueueHoldsStopsAndLeavesTheRequestsHeld) {
    ASSERT_EQ(addDevice(), STATUS_SUCCESS);
    ULONG first = 0, second = 0;
    auto a = TestIrp::version(device(), &first);
    auto b = TestIrp::version(device(), &second);
    ASSERT_EQ(a->send(), STATUS_PENDING);
    ASSERT_EQ(b->send(), STATUS_PENDING);
    DrainHoldQueue(ext());
    EXPECT_FALSE(a->completed());
    EXPECT_FALSE(b->completed());
    for (TestIrp* held : {a.get(), b.get()}) {
        EXPECT_TRUE(IoCancelIrp(held->irp()));
        ASSERT_TRUE(held->completed());
        EXPECT_EQ(held->status(), STATUS_CANCELLED);
    }
    EXPECT_EQ(ioCount(), 1);
}

// The dispatch saw QueueHold, then a start let requests pass and drained the queue before the
// request was queued: the request is dispatched, not left in a queue nobody drains.
NTSTATUS HoldAfterTheQueueOpened(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    StoreByte(ext->QueueMode, QueuePass);
    DrainHoldQueue(ext);
    return HoldRequest(ext, irp);
}

TEST_F(DriverStack, ARequestQueuedAfterTheQueueOpenedIsDispatched) {
    ASSERT_EQ(addDevice(), STATUS_SUCCESS);
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HoldAfterTheQueueOpened;
    ULONG version = 0;
    auto late = TestIrp::version(device(), &version);
    EXPECT_EQ(late->send(), STATUS_PENDING);
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    ASSERT_TRUE(late->completed());
    EXPECT_EQ(late->status(), STATUS_SUCCESS);
    EXPECT_EQ(version, 1u);
    EXPECT_TRUE(IsListEmpty(&ext()->HoldQueue));
}

TEST_F(DriverStack, ASleepThatTheLowerDriverFailsReturnsItsStatus) {
    addAndStart();
    bus_->systemPowerFailure = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(node_->setSystemPower(PowerSystemSleeping3), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(countSettles());
}

TEST_F(DriverStack, AWakeWhoseDevicePowerRequestFailsDoesNotReconfigure) {
    addAndStart();
    ASSERT_EQ(node_->setSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(node_->reportedDevicePower(), PowerDeviceD3);
    bus_->devicePowerFailure = STATUS_UNSUCCESSFUL;
    const int urbsBefore = bus_->urbs;
    EXPECT_EQ(node_->setSystemPower(PowerSystemWorking), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bus_->urbs, urbsBefore); // no configuration, no status byte
    EXPECT_EQ(node_->reportedDevicePower(), PowerDeviceD3);
    EXPECT_TRUE(countSettles());

    bus_->devicePowerFailure = STATUS_SUCCESS;
    EXPECT_EQ(node_->setSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_GT(bus_->urbs, urbsBefore);
    EXPECT_EQ(node_->reportedDevicePower(), PowerDeviceD0);
}

} // namespace
