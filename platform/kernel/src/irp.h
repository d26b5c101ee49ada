// IRPs: allocation with the I/O manager's header in front, and the owner that receives an
// IRP the system issued once every driver has completed it.
#pragma once

#include <wdm.h>

namespace k317kernel {

class IrpOwner {
public:
    // The IRP has completed back to the system (every stack location unwound). Runs on the
    // completing thread; the IRP stays valid until it returns.
    virtual void irpCompleted(PIRP irp) = 0;

protected:
    ~IrpOwner() = default;
};

// An IRP for a stack `stackSize` deep, from pool; null when pool is short. Without an owner
// it belongs to the driver that allocates it (IoAllocateIrp).
PIRP allocateIrp(CCHAR stackSize, IrpOwner* owner, const char* routine);
void freeIrp(PIRP irp);

// The dispatch routine of every function a driver does not handle.
NTSTATUS invalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);

} // namespace k317kernel
