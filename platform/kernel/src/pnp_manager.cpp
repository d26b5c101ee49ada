// The PnP manager: plugging a device under its function driver, the plug-and-play requests
// of start, stop and removal (orderly or by surprise), and system power requests.
#include "bug_check.h"
#include "device_objects.h"
#include "io_boundary.h"
#include "issued_irp.h"
#include "kernel_thread.h"
#include "pnp_node.h"
#include "work_queue.h"

#include <algorithm>

namespace k317kernel {
namespace {

// States not named here count as sleep, so PowerSystemSleeping1 to PowerSystemSleeping3 all give
// PowerActionSleep.
POWER_ACTION actionFor(SYSTEM_POWER_STATE state) {
    switch (state) {
    case PowerSystemWorking:
        return PowerActionNone;
    case PowerSystemHibernate:
        return PowerActionHibernate;
    case PowerSystemShutdown:
        return PowerActionShutdown;
    default:
        return PowerActionSleep;
    }
}

// Starts one above the physical device object, whose own flag plug() clears when it creates it.
void clearInitializingAbove(PDEVICE_OBJECT pdo) {
    // The PnP manager does this for the devices that AddDevice created and attached.
    for (PDEVICE_OBJECT device = pdo->AttachedDevice; device; device = device->AttachedDevice)
        device->Flags &= ~DO_DEVICE_INITIALIZING;
}

} // namespace

Node::Node(std::shared_ptr<PhysicalDevice> device, PDRIVER_OBJECT driver)
    : device_(std::move(device)), driver_(driver) {}

// Runs once per node and records its result last. On failure the physical device object stays, and
// remove() or unplug() must still delete it.
void Node::plug() {
    KernelEntry entry("plugging a device");
    {
        DriverCall call(busDriver(), "bus enumeration");
        pdo_ =
            createDeviceObject(busDriver(), 0, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, false);
    }
    if (!pdo_)
        bugCheck(BugCheck::DriverVerifierDetectedViolation, "no memory for a device object");
    pdo_->Flags = (pdo_->Flags & ~DO_DEVICE_INITIALIZING) | DO_POWER_PAGABLE;
    // Both links must exist before AddDevice runs: busDispatch finds the device through
    // `physical`, and PoSetPowerState reports through `node`. The latter is also a shared
    // reference that keeps this node alive until deletePhysicalDevice resets it.
    extensionOf(pdo_).physical = device_.get();
    extensionOf(pdo_).node = shared_from_this();
    device_->deviceObject_ = pdo_;

    // This status stands when the driver has no AddDevice routine, and the start is then skipped.
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (PDRIVER_ADD_DEVICE addDevice = driver_->DriverExtension->AddDevice) {
        DriverCall call(driver_, "AddDevice");
        status = addDevice(driver_, pdo_);
    }
    if (NT_SUCCESS(status)) {
        clearInitializingAbove(pdo_);
        // The lock ends with this block because start() takes the same non-recursive mutex further
        // down.
        std::lock_guard lock(mutex_);
        functionAttached_ = true;
    }
    if (NT_SUCCESS(status)) {
        status = start();
        if (!NT_SUCCESS(status)) { // a stack that fails to start is removed
            sendPnpRequest(IRP_MN_REMOVE_DEVICE);
            std::lock_guard lock(mutex_);
            // Keeps finishRemoval from sending a second remove request when the device is later
            // unplugged.
            functionRemoved_ = true;
        }
    }
    std::lock_guard lock(mutex_);
    plugStatus_ = status;
}

NTSTATUS Node::plugStatus() const {
    std::lock_guard lock(mutex_);
    return plugStatus_;
}

// The common path of all PnP requests. The mutex is released before the IRP is sent, because
// drivers handling it can call back into methods that lock it, such as reportPower.
NTSTATUS Node::sendPnpRequest(UCHAR minorFunction) {
    {
        std::lock_guard lock(mutex_);
        if (gone_)
            return STATUS_NO_SUCH_DEVICE;
    }
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    capabilities.Address = capabilities.UINumber = 0xFFFFFFFFu;
    const NTSTATUS status = sendAndWait(pdo_, [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->MajorFunction = IRP_MJ_PNP;
        stack->MinorFunction = minorFunction;
        if (minorFunction == IRP_MN_QUERY_CAPABILITIES)
            stack->Parameters.DeviceCapabilities.Capabilities = &capabilities;
    });
    // A failed query leaves the earlier answer in place.
    if (minorFunction == IRP_MN_QUERY_CAPABILITIES && NT_SUCCESS(status)) {
        std::lock_guard lock(mutex_);
        surpriseRemovalOk_ = capabilities.SurpriseRemovalOK;
    }
    return status;
}

NTSTATUS Node::sendPnp(UCHAR minorFunction) {
    KernelEntry entry("a PnP request");
    return sendPnpRequest(minorFunction);
}

// Capabilities are asked for only after a successful start, and a failure of that query does not
// change the status returned.
NTSTATUS Node::start() {
    KernelEntry entry("a start request");
    const NTSTATUS status = sendPnpRequest(IRP_MN_START_DEVICE);
    if (NT_SUCCESS(status))
        sendPnpRequest(IRP_MN_QUERY_CAPABILITIES);
    return status;
}

// The cancel goes to the whole stack because some drivers may have agreed and prepared before
// another refused. Its own status is dropped; the caller gets the refusal.
NTSTATUS Node::query(UCHAR queryMinor, UCHAR cancelMinor) {
    const NTSTATUS status = sendPnpRequest(queryMinor);
    if (!NT_SUCCESS(status))
        sendPnpRequest(cancelMinor);
    return status;
}

NTSTATUS Node::stop() {
    KernelEntry entry("a stop request");
    const NTSTATUS status = query(IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE);
    return NT_SUCCESS(status) ? sendPnpRequest(IRP_MN_STOP_DEVICE) : status;
}

// A refused query leaves the device in place and usable, and the caller receives the refusing
// status.
NTSTATUS Node::remove() {
    KernelEntry entry("a remove request");
    const NTSTATUS status = query(IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE);
    if (NT_SUCCESS(status))
        finishRemoval();
    return status;
}

// Tells the stack first, then disables the interfaces, and finally removes the device, at once or
// after the last file closes. A second call does nothing.
void Node::unplug() {
    KernelEntry entry("unplugging a device");
    bool surprise;
    {
        std::lock_guard lock(mutex_);
        if (gone_ || surpriseRemoved_)
            return;
        // Set under the same lock as the test, so only one caller proceeds. From here acceptsOpens
        // refuses new opens, even before the stack hears of the removal.
        surpriseRemoved_ = true;
        surprise = functionAttached_ && !functionRemoved_;
    }
    if (surprise)
        sendPnpRequest(IRP_MN_SURPRISE_REMOVAL);
    for (const std::string& path : interfacePaths())
        boundary::setInterfaceState(path, false);
    {
        // Testing the count and leaving the flag under one lock means a concurrent last close
        // either is already counted here or sees the flag, so the removal is neither lost nor
        // started twice.
        std::lock_guard lock(mutex_);
        if (openFiles_ > 0) {
            removeOnLastClose_ = true;
            return;
        }
    }
    finishRemoval();
}

void Node::finishRemoval() {
    bool removeFunction;
    {
        std::lock_guard lock(mutex_);
        removeFunction = functionAttached_ && !functionRemoved_;
        // Claimed before the request is sent, so the function driver gets at most one remove
        // request from here. If AddDevice never succeeded, the step is skipped and only the
        // physical device is deleted.
        functionRemoved_ = true;
    }
    if (removeFunction)
        sendPnpRequest(IRP_MN_REMOVE_DEVICE);
    deletePhysicalDevice();
}

void Node::deletePhysicalDevice() {
    for (const std::string& path : interfacePaths())
        boundary::unregisterInterface(path);
    // The function driver must have detached and deleted its device while handling the remove
    // request; deleting the bottom object under it would leave a dangling stack.
    if (pdo_->AttachedDevice)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "the remove request left a device attached to the physical device object");
    // Drops the device object's reference to this node, so the caller must hold another one;
    // fileClosed captures `self` for this.
    extensionOf(pdo_).node.reset();
    device_->deviceObject_ = nullptr;
    {
        DriverCall call(busDriver(), "bus removal");
        IoDeleteDevice(pdo_);
    }
    std::lock_guard lock(mutex_);
    // Set only after the deletion, so a thread released from waitRemoved finds the work done.
    gone_ = true;
    removed_.notify_all();
}

// Returns at once when the device is already gone, and false if the limit passes first.
bool Node::waitRemoved(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return removed_.wait_for(lock, limit, [&] { return gone_; });
}

NTSTATUS Node::setSystemPower(SYSTEM_POWER_STATE state) {
    KernelEntry entry("a system power request");
    {
        std::lock_guard lock(mutex_);
        if (gone_)
            return STATUS_NO_SUCH_DEVICE;
    }
    return sendAndWait(pdo_, [&](PIRP, PIO_STACK_LOCATION stack) {
        stack->MajorFunction = IRP_MJ_POWER;
        stack->MinorFunction = IRP_MN_SET_POWER;
        stack->Parameters.Power.Type = SystemPowerState;
        stack->Parameters.Power.State.SystemState = state;
        stack->Parameters.Power.ShutdownType = actionFor(state);
    });
}

void Node::reportPower(DEVICE_POWER_STATE state) {
    std::lock_guard lock(mutex_);
    reportedPower_ = state;
}

DEVICE_POWER_STATE Node::reportedPower() const {
    std::lock_guard lock(mutex_);
    return reportedPower_;
}

bool Node::surpriseRemovalOk() const {
    std::lock_guard lock(mutex_);
    return surpriseRemovalOk_;
}

// Registering the same path again is harmless: it is stored once.
void Node::addInterface(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (std::find(interfaces_.begin(), interfaces_.end(), path) == interfaces_.end())
        interfaces_.push_back(path);
}

std::vector<std::string> Node::interfacePaths() const {
    std::lock_guard lock(mutex_);
    return interfaces_;
}

bool Node::acceptsOpens() const {
    std::lock_guard lock(mutex_);
    return functionAttached_ && !functionRemoved_ && !surpriseRemoved_;
}

void Node::fileOpened() {
    std::lock_guard lock(mutex_);
    ++openFiles_;
}

void Node::fileClosed() {
    {
        std::lock_guard lock(mutex_);
        // With two files open after an unplug, the first close leaves 1 and returns; the second
        // reaches 0 and goes on to the removal.
        if (--openFiles_ > 0 || !removeOnLastClose_)
            return;
        removeOnLastClose_ = false;
    }
    // Removal sends an IRP and waits for it, so it runs on a worker instead of inside the close.
    // The captured pointer keeps the node alive until then.
    postWork(Worker::System, [self = shared_from_this()] { self->finishRemoval(); });
}

// The node must be owned by a shared_ptr before plug() runs, since plug() calls shared_from_this.
// A handle is returned even on failure; plugStatus tells the outcome.
DeviceNode PlugDevice(std::shared_ptr<PhysicalDevice> device, _DRIVER_OBJECT* driver) {
    auto node = std::make_shared<Node>(std::move(device), driver);
    node->plug();
    return DeviceNode(node);
}

NtStatus DeviceNode::plugStatus() const {
    return node_->plugStatus();
}
NtStatus DeviceNode::sendPnp(uint8_t minorFunction) {
    return node_->sendPnp(minorFunction);
}
NtStatus DeviceNode::start() {
    return node_->start();
}
NtStatus DeviceNode::stop() {
    return node_->stop();
}
NtStatus DeviceNode::remove() {
    return node_->remove();
}
void DeviceNode::unplug() {
    node_->unplug();
}
bool DeviceNode::waitRemoved(std::chrono::milliseconds limit) {
    return node_->waitRemoved(limit);
}
NtStatus DeviceNode::setSystemPower(int systemState) {
    return node_->setSystemPower(SYSTEM_POWER_STATE(systemState));
}
int DeviceNode::reportedDevicePower() const {
    return node_->reportedPower();
}
bool DeviceNode::surpriseRemovalOk() const {
    return node_->surpriseRemovalOk();
}
std::vector<std::string> DeviceNode::interfacePaths() const {
    return node_->interfacePaths();
}
_DEVICE_OBJECT* DeviceNode::physicalDeviceObject() const {
    return node_->physicalDeviceObject();
}

} // namespace k317kernel
