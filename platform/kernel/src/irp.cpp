// The life of an IRP: allocation, the call down a stack, completion back up through the
// completion routines, and cancel.
#include "irp.h"
#include "bug_check.h"
#include "kernel_thread.h"
#include "pool.h"

#include <atomic>
#include <cstring>
#include <string>

namespace k317kernel {
namespace {

constexpr ULONG kIrpMagic = 0x49525048;
constexpr ULONG kIrpTag = pool::tagOf("Irp ");
constexpr CSHORT kIrpType = 6;

// The header sits directly in front of the IRP, and its 16-byte alignment makes its size a
// multiple of 16, so the IRP behind it keeps the alignment of the block.
struct alignas(16) IrpHeader {
    ULONG magic;
    CCHAR stackSize;
    IrpOwner* owner;
    PDRIVER_OBJECT allocator; // the driver whose IRP it is, for its completion routine
};

// One block holds the header, the IRP and its stack locations in that order; headerOf and
// initialize find their parts by this layout.
size_t irpBytes(CCHAR stackSize) {
    return sizeof(IrpHeader) + sizeof(IRP) + sizeof(IO_STACK_LOCATION) * size_t(stackSize);
}

IrpHeader& headerOf(PIRP irp, const char* routine) {
    auto* header = reinterpret_cast<IrpHeader*>(irp) - 1;
    if (!irp || header->magic != kIrpMagic)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 std::string(routine) + " of something that is not an IRP");
    return *header;
}

void initialize(PIRP irp, CCHAR stackSize) {
    std::memset(irp, 0, sizeof(IRP) + sizeof(IO_STACK_LOCATION) * size_t(stackSize));
    irp->Type = kIrpType;
    irp->Size = USHORT(sizeof(IRP) + sizeof(IO_STACK_LOCATION) * size_t(stackSize));
    irp->StackCount = stackSize;
    // A new IRP stands one past its last location, so no driver holds it. With a stack size of 2,
    // CurrentLocation is 3 and the pointer is just behind the second location; the first
    // IoCallDriver moves to location 2, the next to 1, and a third would reach 0 and bug check.
    irp->CurrentLocation = CCHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
}

// An IRP its allocator holds: not sent, or every location below it unwound.
void requireNotInFlight(PIRP irp, const char* routine) {
    // After a full unwind CurrentLocation is StackCount + 1 again. The allocator's own completion
    // routine already runs in that state, so it may free or reuse the IRP there.
    if (irp->CurrentLocation <= irp->StackCount)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 std::string(routine) + " of an IRP that a lower driver still holds");
    if (irp->CancelRoutine)
        bugCheck(BugCheck::CancelStateInCompletedIrp,
                 std::string(routine) + " of an IRP with a cancel routine set");
}

// The three flags are independent. A successful but cancelled IRP whose routine asked only for
// SL_INVOKE_ON_CANCEL still reaches it, while one that asked only for SL_INVOKE_ON_ERROR does not.
bool shouldInvoke(UCHAR control, NTSTATUS status, BOOLEAN cancelled) {
    return (NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
           (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
           (cancelled && (control & SL_INVOKE_ON_CANCEL));
}

// One lock serves every IRP. Its word is 0 when free and otherwise the owning thread's address,
// which IoCancelIrp relies on for its last check.
KSPIN_LOCK cancelLock = 0;

// Unwinds the IRP location by location; each holds the completion routine its upper driver
// set. Ends with the owner of an IRP the system issued.
void unwind(PIRP Irp, const IrpHeader& header) {
    for (PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
         Irp->CurrentLocation <= Irp->StackCount; ++stack) {
        // The IRP moves up before the routine runs, so that the routine finds its own driver's
        // location as the current one. For an IRP completed at location 1 of 2, the first round
        // runs the routine stored in location 1 with the device of location 2, and the second runs
        // the one in location 2 with no device.
        ++Irp->CurrentLocation;
        ++Irp->Tail.Overlay.CurrentStackLocation;
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        const PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        // The location is copied and cleared before the call, because the routine may free the IRP
        // or send it down again, after which its old contents must not be read or run twice.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        // At the top there is no current location left, so no device can be looked up and no
        // pending bit can be set. The header supplies the driver to charge the routine to.
        const bool atAllocator = Irp->CurrentLocation > Irp->StackCount;
        if (routine && shouldInvoke(control, Irp->IoStatus.Status,
                                    __atomic_load_n(&Irp->Cancel, __ATOMIC_SEQ_CST))) {
            PDEVICE_OBJECT upper =
                atAllocator ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            NTSTATUS result;
            {
                DriverCall call(upper ? upper->DriverObject : header.allocator,
                                "completion routine");
                result = routine(upper, Irp, context);
            }
            // The IRP now belongs to the routine's driver and may already be freed, so neither it
            // nor its header may be touched.
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && !atAllocator) {
            IoMarkIrpPending(Irp); // no routine to pass the pending state up: do it for it
        }
    }
    if (!header.owner)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "an IRP from IoAllocateIrp completed past its allocator (its completion "
                 "routine must return STATUS_MORE_PROCESSING_REQUIRED)");
    // The owner may drop its last reference in this call and free the IRP, so nothing reads the
    // IRP or the header afterwards.
    header.owner->irpCompleted(Irp);
}

} // namespace

PIRP allocateIrp(CCHAR stackSize, IrpOwner* owner, const char* routine) {
    if (stackSize < 1)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 std::string(routine) + " with a stack size of " + std::to_string(stackSize));
    // An IRP the system issues is the system's, even when a driver asked for it.
    void* memory = pool::allocate(NonPagedPool, irpBytes(stackSize), kIrpTag, routine,
                                  owner ? pool::Owner::System : pool::Owner::CurrentDriver);
    if (!memory)
        return nullptr;
    // The current driver is recorded now because completion can happen on another thread, where a
    // different driver is current.
    auto* header = new (memory) IrpHeader{kIrpMagic, stackSize, owner, currentThread().driver};
    auto irp = reinterpret_cast<PIRP>(header + 1);
    initialize(irp, stackSize);
    return irp;
}

void freeIrp(PIRP irp) {
    IrpHeader& header = headerOf(irp, "IoFreeIrp");
    // Without its magic the block no longer passes headerOf.
    header.magic = 0;
    pool::release(&header, &kIrpTag, "IoFreeIrp");
}

// Completing the IRP here and returning the same status keeps the rule IssuedIrp::checkAnswer
// enforces for requests that are not pending.
NTSTATUS invalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace k317kernel

using namespace k317kernel;

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    return allocateIrp(StackSize, nullptr, "IoAllocateIrp");
}

VOID IoFreeIrp(PIRP Irp) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
    // The IRP's owner frees it through freeIrp directly, as the IssuedIrp destructor does.
    if (headerOf(Irp, "IoFreeIrp").owner)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "IoFreeIrp of an IRP that the system issued");
    requireNotInFlight(Irp, "IoFreeIrp");
    freeIrp(Irp);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
    IrpHeader& header = headerOf(Irp, "IoReuseIrp");
    requireNotInFlight(Irp, "IoReuseIrp");
    // The stack size comes from the header, which the clearing leaves alone. Everything else in
    // the IRP is lost, completion routines included, so the caller must set up the next location
    // again; the status is written afterwards for the same reason.
    initialize(Irp, header.stackSize);
    Irp->IoStatus.Status = Iostatus;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    headerOf(Irp, "IoCallDriver");
    if (--Irp->CurrentLocation <= 0)
        bugCheck(BugCheck::NoMoreIrpStackLocations,
                 "IoCallDriver with no stack location left for the device");
    // The location entered is the one the caller filled in beforehand, so its major function and
    // completion routine are already in place.
    PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = DeviceObject;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "IoCallDriver with major function " + std::to_string(stack->MajorFunction));
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    PDRIVER_DISPATCH dispatch = driver->MajorFunction[stack->MajorFunction];
    // The guard makes the target the current driver until its dispatch routine returns, and checks
    // that it comes back at the same IRQL. The IRP may be gone by then, so only the status is
    // passed on.
    DriverCall call(driver, "dispatch routine");
    return (dispatch ? dispatch : invalidDeviceRequest)(DeviceObject, Irp);
}

VOID IoCompleteRequest(PIRP Irp, CCHAR) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    IrpHeader& header = headerOf(Irp, "IoCompleteRequest");
    if (Irp->IoStatus.Status == STATUS_PENDING)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "IoCompleteRequest with the status STATUS_PENDING");
    // This also catches an IRP that was never sent, which stands at StackCount + 1 just like a
    // finished one.
    if (Irp->CurrentLocation > Irp->StackCount)
        bugCheck(BugCheck::MultipleIrpCompleteRequests,
                 "IoCompleteRequest of an IRP that no driver holds (completed twice?)");
    if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST))
        bugCheck(BugCheck::CancelStateInCompletedIrp,
                 "IoCompleteRequest of an IRP whose cancel routine is still set");
    // Whoever completes may hold locks of its own: nothing below enters a driver afresh.
    ++currentThread().completions;
    unwind(Irp, header);
    --currentThread().completions;
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&cancelLock, Irql);
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&cancelLock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
    headerOf(Irp, "IoCancelIrp");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The flag is set before the cancel routine is taken. A driver that sets its routine and then
    // tests Cancel thus either sees the flag or leaves the routine for this call to find.
    __atomic_store_n(&Irp->Cancel, TRUE, __ATOMIC_SEQ_CST);
    // Taking the routine out by exchange means that only one side gets it: this call, or the
    // driver that clears it before completing.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    // FALSE means only that no routine ran. Cancel stays set for the driver and for
    // SL_INVOKE_ON_CANCEL.
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    if (Irp->CurrentLocation > Irp->StackCount)
        bugCheck(BugCheck::CancelStateInCompletedIrp,
                 "a cancel routine was set on an IRP that no driver holds");
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device = IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
    {
        // The routine runs holding the cancel lock and must release it, back to `irql`.
        DriverCall call(device->DriverObject, "cancel routine", irql);
        routine(device, Irp);
    }
    // Another thread may hold the lock by now, so the test compares owners instead of asking
    // whether the lock is free. It avoids the IRP, which the routine may have completed.
    if (std::atomic_ref<ULONG_PTR>(cancelLock).load() == ULONG_PTR(&currentThread()))
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "a cancel routine returned holding the cancel spin lock");
    return TRUE;
}
