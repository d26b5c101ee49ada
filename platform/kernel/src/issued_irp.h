// IRPs the system sends down a stack on someone's behalf (a user-mode request, the PnP or the
// power manager). Each one checks the rules that tie a dispatch routine's answer to the IRP's
// completion, as the real I/O manager's verifier does: STATUS_PENDING only with the IRP
// marked pending, otherwise the IRP completed before the routine returned, and with the
// status it returned.
#pragma once

#include "irp.h"

#include <functional>
#include <memory>
#include <mutex>

namespace k317kernel {

class IssuedIrp : public IrpOwner, public std::enable_shared_from_this<IssuedIrp> {
public:
    // An IRP for a stack `stackSize` deep; irp() is null when pool is short.
    explicit IssuedIrp(CCHAR stackSize);
    virtual ~IssuedIrp();
    IssuedIrp(const IssuedIrp&) = delete;
    IssuedIrp& operator=(const IssuedIrp&) = delete;

    PIRP irp() const { return irp_; }
    // The stack location that the top driver receives.
    PIO_STACK_LOCATION topLocation() const { return IoGetNextIrpStackLocation(irp_); }
    // Calls the top driver; returns what its dispatch routine returned.
    NTSTATUS send(PDEVICE_OBJECT top);

protected:
    // The IRP has completed back to the system: once, on the completing thread.
    virtual void finished(PIRP irp) = 0;

private:
    void irpCompleted(PIRP irp) final;
    void checkAnswer() const; // under mutex_, once both sides are known

    PIRP irp_;
    std::mutex mutex_;
    std::shared_ptr<IssuedIrp> inFlight_; // keeps the IRP alive until it completes
    bool returned_ = false;
    bool completed_ = false;
    bool markedPending_ = false;
    NTSTATUS returnedStatus_ = STATUS_SUCCESS;
    NTSTATUS finalStatus_ = STATUS_SUCCESS;
};

// Sends an IRP that `setup` fills (its status first STATUS_NOT_SUPPORTED, as the PnP and
// power managers start theirs) to the top of the stack that holds `device`, and waits for it
// to complete: the final status, or STATUS_INSUFFICIENT_RESOURCES without an IRP.
NTSTATUS sendAndWait(PDEVICE_OBJECT device,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& setup);

} // namespace k317kernel
