// The bottom of a device stack: a physical device object that a bus stand-in provides. The
// PnP manager creates its device object when the device is plugged (k317kernel_test.h) and
// routes every IRP that reaches the bottom of the stack to it. A USB bus derives from
// UsbPhysicalDevice and receives the function driver's URBs.
#pragma once

#include <k317kernel_test.h>
#include <usb.h>
#include <wdm.h>

#include <string>

namespace k317kernel {

class PhysicalDevice {
public:
    // busType null: the bus-type property cannot be read.
    PhysicalDevice(std::string instanceId, const GUID* busType);
    virtual ~PhysicalDevice() = default;
    PhysicalDevice(const PhysicalDevice&) = delete;
    PhysicalDevice& operator=(const PhysicalDevice&) = delete;

    // The device instance (for example "USB\VID_1234&PID_5678\SN0001"), which names its
    // device interfaces.
    const std::string& instanceId() const { return instanceId_; }
    const GUID* busType() const { return hasBusType_ ? &busType_ : nullptr; }
    // The physical device object while the device is plugged, else null.
    PDEVICE_OBJECT deviceObject() const { return deviceObject_; }

    // IRPs that reach the bottom of the stack, in the bus driver's context. Each either
    // completes the IRP and returns its status, or marks it pending, returns STATUS_PENDING
    // and completes it later from any thread. The defaults answer as a bus driver does.
    virtual NTSTATUS dispatchInternalDeviceControl(PIRP irp);
    virtual NTSTATUS dispatchPnp(PIRP irp);
    virtual NTSTATUS dispatchPower(PIRP irp);
    // Create, cleanup, close and device control that reach the physical device itself.
    virtual NTSTATUS dispatchOther(PIRP irp);

protected:
    static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

private:
    friend class Node;

    const std::string instanceId_;
    const GUID busType_;
    const bool hasBusType_;
    PDEVICE_OBJECT deviceObject_ = nullptr;
};

// A device on a USB bus: IOCTL_INTERNAL_USB_SUBMIT_URB requests reach submitUrb, every other
// internal request ends with STATUS_INVALID_DEVICE_REQUEST.
class UsbPhysicalDevice : public PhysicalDevice {
public:
    explicit UsbPhysicalDevice(std::string instanceId);

    NTSTATUS dispatchInternalDeviceControl(PIRP irp) final;

protected:
    // One URB from the function driver. Complete it with completeUrb, or pend it (mark the
    // IRP pending, set a cancel routine so that the driver's time-outs and aborts can end
    // it, return STATUS_PENDING) and complete it later.
    virtual NTSTATUS submitUrb(PIRP irp, PURB urb) = 0;
    // Sets the URB's status and the IRP's status that goes with it, then completes the IRP.
    static NTSTATUS completeUrb(PIRP irp, PURB urb, USBD_STATUS status);
};

// The device that a physical device object stands for (in cancel routines and the like).
PhysicalDevice* PhysicalDeviceOf(PDEVICE_OBJECT physicalDeviceObject);

} // namespace k317kernel
