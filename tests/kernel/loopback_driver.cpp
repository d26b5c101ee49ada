// The in-test loopback driver (kernel mode).
#include "loopback_driver.h"

#include <k317kernel_bus.h>
#include <wdm.h>
#include <wdmguid.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace loopback {

// Implements a function driver whose dispatch routines the kernel calls, plus a few functions
// through which a test inspects and steers it. DriverEntry installs the routines, and addDevice
// builds an Extension for the device and publishes it in `current`. Control requests are refused
// after surprise removal, held until the device starts, or handled at once; kPend requests wait in
// a second list. Whoever takes back a request's cancel routine under queueLock owns its
// completion. Plug-and-play requests switch the started state and drain or fail the held list,
// while power requests turn a system state into a device state.
const InterfaceClass kInterfaceClass = {
    0x5a1e0b7d, 0x39c4, 0x4f21, {0x8e, 0x02, 0x61, 0x9d, 0x44, 0xa7, 0x13, 0xc6}};

namespace {

constexpr ULONG kTag = 0x4B333137; // "713K" in memory

// Lives in the memory IoCreateDevice reserves with the device: addDevice constructs it in place
// and removeDevice destroys it by hand. queueLock guards both lists as well as the flags set
// through underQueueLock.
struct Extension {
    PDEVICE_OBJECT self = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    PDEVICE_OBJECT physical = nullptr;
    UNICODE_STRING link{};
    KSPIN_LOCK queueLock = 0;
    LIST_ENTRY held;    // device-control requests waiting for the device to start
    LIST_ENTRY pending; // kPend requests waiting for the test
    bool started = false;
    bool surpriseRemoved = false;
    bool open = false; // guarded by queueLock
    // Kept here rather than on the stack because kKeepMutex returns while still owning it.
    KMUTEX mutex;
};

// Carries the waiting system request from systemPowerDone to devicePowerDone. It comes from pool;
// the callback frees it, or systemPowerDone does when the device request could not be sent.
struct PowerContext {
    Extension* extension;
    PIRP systemIrp;
};

std::mutex journalMutex;
std::vector<std::string> journal;
// Lets the test-side functions find the device without a device object. Set as the last step of
// addDevice and cleared in removeDevice.
std::atomic<Extension*> current{nullptr};

void note(const std::string& entry) {
    std::lock_guard lock(journalMutex);
    journal.push_back(entry);
}

Extension* extensionOf(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension);
}

// Runs `f` under the queue lock and returns what it returns.
template <class F>
auto underQueueLock(Extension* extension, F f) {
    // `f` runs at DISPATCH_LEVEL with the lock held, so it must not block or call underQueueLock
    // again. It must also return a value, which is why callers with nothing to report return an
    // assignment or true.
    KIRQL irql;
    KeAcquireSpinLock(&extension->queueLock, &irql);
    auto result = f();
    KeReleaseSpinLock(&extension->queueLock, irql);
    return result;
}

// The request belongs to the I/O manager once IoCompleteRequest is called, so the status returned
// comes from the parameter and not from the request.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Entered with the system cancel spin lock held, which must be released at the level saved in the
// request. The entry is still linked here: takeQueued skips a request whose cancel routine is
// already gone, so this routine alone unlinks and completes it.
VOID cancelQueued(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    underQueueLock(extensionOf(device),
                   [&] { return RemoveEntryList(&irp->Tail.Overlay.ListEntry); });
    complete(irp, STATUS_CANCELLED);
}

// Queues a request with its cancel routine, under queueLock. False when it was cancelled
// before the routine was set: then nobody else completes it, and the caller must.
bool queueLocked(PLIST_ENTRY queue, PIRP irp) {
    // Marked before it is linked, since another thread may complete the request as soon as the
    // queue lock is released.
    IoMarkIrpPending(irp);
    InsertTailList(queue, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, cancelQueued);
    // Cancelling sets Cancel and then takes the routine. Getting a non-null routine back means the
    // canceller found none to call, so the request is still ours. Getting null means cancelQueued
    // has been claimed and will unlink the request once the queue lock is free.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        return false;
    }
    return true;
}

// Queues the request, or completes it as cancelled; STATUS_PENDING either way (it is marked).
NTSTATUS queue(Extension* extension, PLIST_ENTRY list, PIRP irp) {
    if (!underQueueLock(extension, [&] { return queueLocked(list, irp); }))
        complete(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
}

// Takes out every queued request (of `file`, or all) whose cancel routine can be taken back;
// the others are being cancelled and their routines complete them.
std::vector<PIRP> takeQueued(Extension* extension, PLIST_ENTRY list, PFILE_OBJECT file = nullptr) {
    return underQueueLock(extension, [&] {
        std::vector<PIRP> taken;
        // The loop steps to the next entry before the current one can be unlinked, as removal
        // makes its links useless for walking on.
        for (PLIST_ENTRY entry = list->Flink; entry != list;) {
            PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
            entry = entry->Flink;
            if (file && IoGetCurrentIrpStackLocation(irp)->FileObject != file)
                continue;
            // The exchange is atomic, so either this loop or the canceller gets the routine, not
            // both. Requests queued without a cancel routine also yield null here and therefore
            // stay in the list.
            if (IoSetCancelRoutine(irp, nullptr)) {
                RemoveEntryList(&irp->Tail.Overlay.ListEntry);
                taken.push_back(irp);
            }
        }
        return taken;
    });
}

void completeAll(const std::vector<PIRP>& irps, NTSTATUS status) {
    for (PIRP irp : irps)
        complete(irp, status);
}

NTSTATUS dispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);

void setStarted(Extension* extension, bool started) {
    underQueueLock(extension, [&] { return extension->started = started; });
}

// Sends each held request through dispatch again, oldest first. If the device has stopped
// meanwhile, the request is simply held again; the loop works on a list already taken out, so it
// does not meet that request twice.
void drainHeld(Extension* extension) {
    for (PIRP irp : takeQueued(extension, &extension->held)) {
        note("drained");
        dispatchDeviceControl(extension->self, irp);
    }
}

NTSTATUS handleControl(Extension* extension, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // For buffered codes this one buffer is both input and output. For the direct codes it holds
    // only the input, and the caller's other buffer is described by MdlAddress.
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kEcho:
        // No copy is needed because the input already sits in the shared buffer. With 5 bytes in
        // and room for 3, the answer is 3 bytes.
        return complete(irp, STATUS_SUCCESS, std::min(in, out));
    case kFill: {
        // A zero-length output buffer has no MDL, and an empty input has no fill byte.
        if (!irp->MdlAddress || in < 1)
            return complete(irp, STATUS_INVALID_PARAMETER);
        void* target = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
        if (!target)
            return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        std::memset(target, *static_cast<UCHAR*>(buffer), MmGetMdlByteCount(irp->MdlAddress));
        return complete(irp, STATUS_SUCCESS, MmGetMdlByteCount(irp->MdlAddress));
    }
    case kSum: {
        if (!irp->MdlAddress)
            return complete(irp, STATUS_INVALID_PARAMETER);
        auto bytes =
            static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        ULONG sum = 0;
        for (ULONG i = 0; i < MmGetMdlByteCount(irp->MdlAddress); ++i)
            sum += bytes[i];
        // The sum travels as the byte count: bytes 1, 2 and 3 report 6.
        return complete(irp, STATUS_SUCCESS, sum);
    }
    case kStatus: {
        if (in != sizeof(NTSTATUS))
            return complete(irp, STATUS_INVALID_PARAMETER);
        NTSTATUS status;
        // Must be read before the next line, which overwrites the same buffer.
        std::memcpy(&status, buffer, sizeof status);
        std::memset(buffer, 0x5A, out);
        return complete(irp, status, out);
    }
    case kPend:
        return queue(extension, &extension->pending, irp);
    case kWaitAtDispatch: {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        LARGE_INTEGER timeout;
        // -10,000 units of 100 ns is a relative time-out of 1 ms.
        timeout.QuadPart = -10'000;
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        KeLowerIrql(irql);
        return complete(irp, STATUS_SUCCESS);
    }
    case kLeak:
        ExAllocatePoolWithTag(NonPagedPool, 64, kTag);
        return complete(irp, STATUS_SUCCESS);
    case kPendThroughCleanup:
    case kPendUnmarked:
        if (stack->Parameters.DeviceIoControl.IoControlCode == kPendThroughCleanup)
            IoMarkIrpPending(irp);
        // Pointing the slot at the request itself is the mark by which CompleteOldestPending
        // recognises a request that has no cancel routine to take back.
        irp->Tail.Overlay.DriverContext[0] = irp; // queued without a cancel routine
        underQueueLock(extension, [&] {
            InsertTailList(&extension->pending, &irp->Tail.Overlay.ListEntry);
            return true;
        });
        return STATUS_PENDING;
    case kOverReport:
        return complete(irp, STATUS_SUCCESS, out + 1);
    case kKeepMutex:
        KeInitializeMutex(&extension->mutex, 0);
        KeWaitForMutexObject(&extension->mutex, Executive, KernelMode, FALSE, nullptr);
        return complete(irp, STATUS_SUCCESS);
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Removal is tested before the started state, so a request to a vanished device fails at once
// instead of waiting for a start.
NTSTATUS dispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    Extension* extension = extensionOf(device);
    const bool removed = underQueueLock(extension, [&] { return extension->surpriseRemoved; });
    const bool hold = !removed && !underQueueLock(extension, [&] { return extension->started; });
    if (removed)
        return complete(irp, STATUS_NO_SUCH_DEVICE);
    if (hold) {
        note("held");
        return queue(extension, &extension->held, irp);
    }
    return handleControl(extension, irp);
}

NTSTATUS dispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    Extension* extension = extensionOf(device);
    // The exchange reads and sets the flag in one step, so of two simultaneous opens one sees
    // false and succeeds. The other sees true and leaves the flag as it was.
    const bool busy =
        underQueueLock(extension, [&] { return std::exchange(extension->open, true); });
    note(busy ? "create busy" : "create");
    return complete(irp, busy ? STATUS_DEVICE_BUSY : STATUS_SUCCESS);
}

// Ends the requests of this file object alone, in both lists. Those without a cancel routine
// remain, and `open` stays set until the close arrives.
NTSTATUS dispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    Extension* extension = extensionOf(device);
    note("cleanup");
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    completeAll(takeQueued(extension, &extension->pending, file), STATUS_CANCELLED);
    completeAll(takeQueued(extension, &extension->held, file), STATUS_CANCELLED);
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    Extension* extension = extensionOf(device);
    underQueueLock(extension, [&] { return extension->open = false; });
    note("close");
    return complete(irp, STATUS_SUCCESS);
}

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion here, so forwardAndWait can still
// read the request and its caller can complete it later.
NTSTATUS signalAndKeep(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for the lower driver; the caller completes it.
NTSTATUS forwardAndWait(Extension* extension, PIRP irp) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Copied rather than skipped, because the completion routine needs a stack location of its own
    // below this one.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signalAndKeep, &event, TRUE, TRUE, TRUE);
    // The event lives on this stack, so the function must not return before signalAndKeep has run.
    // Without STATUS_PENDING it has already run.
    if (IoCallDriver(extension->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// The lower driver takes over this stack location and the request, so callers must not touch the
// request afterwards.
NTSTATUS passDown(Extension* extension, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

void removeDevice(Extension* extension) {
    // Saved first because the extension is destroyed before the device that contains it is
    // deleted.
    PDEVICE_OBJECT self = extension->self;
    IoDetachDevice(extension->lower);
    RtlFreeUnicodeString(&extension->link);
    current = nullptr;
    extension->~Extension();
    IoDeleteDevice(self);
}

void failHeldAndDisable(Extension* extension) {
    completeAll(takeQueued(extension, &extension->held), STATUS_NO_SUCH_DEVICE);
    IoSetDeviceInterfaceState(&extension->link, FALSE);
}

NTSTATUS dispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* extension = extensionOf(device);
    NTSTATUS status;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        note("start");
        // The drivers below must start first; only after their success is the interface enabled
        // and work let through.
        status = forwardAndWait(extension, irp);
        if (NT_SUCCESS(status)) {
            IoSetDeviceInterfaceState(&extension->link, TRUE);
            // Must precede the drain, or dispatchDeviceControl would put every drained request
            // back into the held list.
            setStarted(extension, true);
            drainHeld(extension);
        }
        return complete(irp, status, irp->IoStatus.Information);
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
        note("stop");
        // Requests are held from here on, before the drivers below learn of the stop.
        setStarted(extension, false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passDown(extension, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        note("surprise");
        // Set before the held list is failed, so that later requests are refused instead of
        // joining it.
        underQueueLock(extension, [&] { return extension->surpriseRemoved = true; });
        failHeldAndDisable(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passDown(extension, irp);
    case IRP_MN_REMOVE_DEVICE:
        note("remove");
        // After a surprise removal this work has already been done.
        if (!extension->surpriseRemoved)
            failHeldAndDisable(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        // Sent down while the device is still attached. The result is kept in a local because
        // removeDevice then destroys the extension that holds `lower`.
        status = passDown(extension, irp);
        removeDevice(extension);
        return status;
    case IRP_MN_QUERY_CAPABILITIES:
        status = forwardAndWait(extension, irp);
        // Set on the way back up, after the lower drivers have filled in the structure.
        if (NT_SUCCESS(status))
            IoGetCurrentIrpStackLocation(irp)
                ->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 1;
        return complete(irp, status, irp->IoStatus.Information);
    default:
        return passDown(extension, irp);
    }
}

// Ends the system request that systemPowerDone kept back, giving it the outcome of the device
// request.
VOID devicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context,
                     PIO_STATUS_BLOCK status) {
    auto power = static_cast<PowerContext*>(context);
    if (NT_SUCCESS(status->Status))
        PoSetPowerState(power->extension->self, DevicePowerState, state);
    // Copied out before the context that holds it is freed.
    PIRP systemIrp = power->systemIrp;
    ExFreePoolWithTag(power, kTag);
    systemIrp->IoStatus.Status = status->Status;
    PoStartNextPowerIrp(systemIrp);
    IoCompleteRequest(systemIrp, IO_NO_INCREMENT);
}

// The system request has passed the stack: ask for the matching device state.
NTSTATUS systemPowerDone(PDEVICE_OBJECT device, PIRP irp, PVOID) {
    Extension* extension = extensionOf(device);
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        PoStartNextPowerIrp(irp);
        return STATUS_SUCCESS;
    }
    POWER_STATE state;
    // The working state maps to D0 and every other system state to D3.
    state.DeviceState =
        IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState == PowerSystemWorking
            ? PowerDeviceD0
            : PowerDeviceD3;
    // Non-paged pool, because completion routines may run at DISPATCH_LEVEL.
    auto power =
        static_cast<PowerContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PowerContext), kTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (power) {
        *power = {extension, irp};
        status = PoRequestPowerIrp(extension->physical, IRP_MN_SET_POWER, state, devicePowerDone,
                                   power, nullptr);
    }
    // A sent request reports STATUS_PENDING, which counts as success. The system request then
    // stays with this driver until devicePowerDone completes it.
    if (NT_SUCCESS(status))
        return STATUS_MORE_PROCESSING_REQUIRED;
    // The callback will not run, so the context is freed here and the system request goes on
    // completing with the failure.
    if (power)
        ExFreePoolWithTag(power, kTag);
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status;
    return STATUS_SUCCESS;
}

NTSTATUS dispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    Extension* extension = extensionOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The journal shows the enumeration value, not the usual name: PowerDeviceD0 is 1 and gives
    // "D1", PowerDeviceD3 is 4 and gives "D4".
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == DevicePowerState)
        note("D" + std::to_string(stack->Parameters.Power.State.DeviceState));
    // Queries and device-state requests need no follow-up and pass straight down; a system
    // set-power request continues below.
    if (stack->MinorFunction != IRP_MN_SET_POWER ||
        stack->Parameters.Power.Type != SystemPowerState) {
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(extension->lower, irp);
    }
    note("S" + std::to_string(stack->Parameters.Power.State.SystemState));
    // The function returns STATUS_PENDING whatever PoCallDriver answers, so the request has to be
    // marked to match.
    IoMarkIrpPending(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, systemPowerDone, nullptr, TRUE, TRUE, TRUE);
    PoCallDriver(extension->lower, irp);
    return STATUS_PENDING;
}

NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, TRUE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto extension = new (device->DeviceExtension) Extension;
    extension->self = device;
    extension->physical = physical;
    KeInitializeSpinLock(&extension->queueLock);
    InitializeListHead(&extension->held);
    InitializeListHead(&extension->pending);
    device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    GUID interfaceClass{kInterfaceClass.data1, kInterfaceClass.data2, kInterfaceClass.data3, {}};
    std::memcpy(interfaceClass.Data4, kInterfaceClass.data4, 8);
    status = IoRegisterDeviceInterface(physical, &interfaceClass, nullptr, &extension->link);
    // Attaching is tried only after registration succeeds, so a null `lower` covers both failures.
    // When registration succeeded but attaching did not, the status becomes STATUS_DEVICE_REMOVED.
    extension->lower = NT_SUCCESS(status) ? IoAttachDeviceToDeviceStack(device, physical) : nullptr;
    if (!extension->lower) {
        RtlFreeUnicodeString(&extension->link);
        extension->~Extension();
        IoDeleteDevice(device);
        return NT_SUCCESS(status) ? STATUS_DEVICE_REMOVED : status;
    }
    {
        // Each added device starts with an empty journal.
        std::lock_guard lock(journalMutex);
        journal.clear();
    }
    current = extension;
    return STATUS_SUCCESS;
}

} // namespace

k317kernel::NtStatus DriverEntry(_DRIVER_OBJECT* driver, _UNICODE_STRING*) {
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatchPower;
    driver->DriverExtension->AddDevice = addDevice;
    return STATUS_SUCCESS;
}

std::shared_ptr<k317kernel::PhysicalDevice> MakeDevice(const std::string& instanceId) {
    return std::make_shared<k317kernel::PhysicalDevice>(instanceId, &GUID_BUS_TYPE_USB);
}

// Needs a device that has been added and not yet removed, since `current` is used without a null
// test.
size_t PendingCount() {
    Extension* extension = current;
    return underQueueLock(extension, [&] {
        size_t count = 0;
        for (PLIST_ENTRY e = extension->pending.Flink; e != &extension->pending; e = e->Flink)
            ++count;
        return count;
    });
}

bool CompleteOldestPending(uint8_t fill, uint32_t bytes) {
    Extension* extension = current;
    PIRP irp = underQueueLock(extension, [&]() -> PIRP {
        for (PLIST_ENTRY e = extension->pending.Flink; e != &extension->pending; e = e->Flink) {
            PIRP candidate = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
            const bool uncancellable = candidate->Tail.Overlay.DriverContext[0] == candidate;
            // The exchange comes first, so a cancellable request loses its routine before it is
            // unlinked. For a marked request it yields null and the mark decides.
            if (IoSetCancelRoutine(candidate, nullptr) || uncancellable) { // else: being cancelled
                RemoveEntryList(e);
                return candidate;
            }
        }
        return nullptr;
    });
    // Reached with null when the list is empty or every entry in it is being cancelled.
    if (!irp)
        return false;
    // The caller must keep `bytes` within the request's system buffer; the size is not compared
    // here.
    if (bytes)
        std::memset(irp->AssociatedIrp.SystemBuffer, fill, bytes);
    complete(irp, STATUS_SUCCESS, bytes);
    return true;
}

std::vector<std::string> Journal() {
    // The copy is made under the lock, so the caller can read it while the driver goes on adding
    // entries.
    std::lock_guard lock(journalMutex);
    return journal;
}

} // namespace loopback
