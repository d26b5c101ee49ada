// Bug checks: how the stand-in stops when kernel-mode code breaks a rule the real kernel
// enforces. The message names the rule; the process then aborts, so tests see it loudly.
#pragma once

#include <wdm.h>

#include <string>

namespace k317kernel {

enum class BugCheck : ULONG {
    ApcIndexMismatch = 0x01,
    IrqlNotGreaterOrEqual = 0x09,
    IrqlNotLessOrEqual = 0x0A,
    SpinLockAlreadyOwned = 0x0F,
    SpinLockNotOwned = 0x10,
    ThreadNotMutexOwner = 0x11,
    KmodeExceptionNotHandled = 0x1E,
    NoMoreIrpStackLocations = 0x35,
    MultipleIrpCompleteRequests = 0x44,
    CancelStateInCompletedIrp = 0x48,
    BadPoolCaller = 0xC2,
    DriverVerifierDetectedViolation = 0xC4,
    DriverVerifierIoManagerViolation = 0xC9,
    ResourceNotOwned = 0xE3,
};

[[noreturn]] void bugCheck(BugCheck code, const std::string& why);

} // namespace k317kernel
