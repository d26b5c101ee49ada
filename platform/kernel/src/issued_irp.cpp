/*
 * Sends system-issued IRPs and compares what the dispatch routine returned with how the IRP
 * completed. The two facts arrive in either order and perhaps on different threads, so each side
 * records its own under the mutex and the later one runs the comparison. While an IRP is in flight
 * the object holds a reference to itself, which completion drops. sendAndWait builds on this with
 * a subclass that blocks until the final status is known.
 */
#include "issued_irp.h"
#include "bug_check.h"
#include "device_objects.h"

#include <condition_variable>
#include <cstdio>
#include <string>

namespace k317kernel {
namespace {

std::string hex(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", ULONG(status));
    return text;
}

class WaitedIrp final : public IssuedIrp {
public:
    using IssuedIrp::IssuedIrp;

    NTSTATUS wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_; });
        return status_;
    }

private:
    // Runs after the base class has released its own mutex; this class has a separate one. The
    // status is copied so that the waiter needs no access to the IRP.
    void finished(PIRP irp) override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        status_ = irp->IoStatus.Status;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    NTSTATUS status_ = STATUS_SUCCESS;
};

} // namespace

// Only the address of `this` is stored here, so it does no harm that the derived part isn't
// constructed yet.
IssuedIrp::IssuedIrp(CCHAR stackSize) : irp_(allocateIrp(stackSize, this, "the I/O manager")) {}

IssuedIrp::~IssuedIrp() {
    if (irp_)
        freeIrp(irp_);
}

NTSTATUS IssuedIrp::send(PDEVICE_OBJECT top) {
    // The object must already be owned by a shared_ptr. This local reference keeps it and its
    // mutex alive to the end of the function, even if completion on another thread drops all
    // others.
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        // Set before the call because the IRP can complete inside it. The lock is released first,
        // since irpCompleted takes the same mutex, possibly on this thread.
        inFlight_ = self;
    }
    const NTSTATUS status = IoCallDriver(top, irp_);
    std::lock_guard lock(mutex_);
    returned_ = true;
    returnedStatus_ = status;
    if (completed_)
        checkAnswer();
    else if (status != STATUS_PENDING)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "a dispatch routine returned " + hex(status) +
                     " without completing the IRP (pending requests return STATUS_PENDING)");
    return status;
}

void IssuedIrp::irpCompleted(PIRP irp) {
    std::shared_ptr<IssuedIrp> keep; // may be the last reference: released after finished()
    {
        std::lock_guard lock(mutex_);
        completed_ = true;
        markedPending_ = irp->PendingReturned;
        finalStatus_ = irp->IoStatus.Status;
        if (returned_)
            checkAnswer();
        // Moving the reference out breaks the cycle of the object owning itself.
        keep = std::move(inFlight_);
    }
    finished(irp);
}

// STATUS_PENDING with a marked IRP passes whatever the final status is. Returning STATUS_SUCCESS
// for an unmarked IRP that completed with an error fails the last test.
void IssuedIrp::checkAnswer() const {
    if (returnedStatus_ == STATUS_PENDING && !markedPending_)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "a dispatch routine returned STATUS_PENDING without IoMarkIrpPending");
    if (returnedStatus_ != STATUS_PENDING && markedPending_)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "a dispatch routine marked the IRP pending but returned " + hex(returnedStatus_));
    if (returnedStatus_ != STATUS_PENDING && returnedStatus_ != finalStatus_)
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "a dispatch routine returned " + hex(returnedStatus_) +
                     " for an IRP it completed with " + hex(finalStatus_));
}

NTSTATUS sendAndWait(PDEVICE_OBJECT device,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& setup) {
    PDEVICE_OBJECT top = referenceTopOf(device);
    auto request = std::make_shared<WaitedIrp>(top->StackSize);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (request->irp()) {
        // Set before `setup` runs, so that `setup` can still replace it.
        request->irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
        setup(request->irp(), request->topLocation());
        request->send(top);
        status = request->wait();
    }
    // The reference to the top device is kept until the IRP has completed, not just until send()
    // returns.
    dereferenceDevice(top);
    return status;
}

} // namespace k317kernel
