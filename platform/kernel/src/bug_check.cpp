/*
 * Stops the process when kernel-mode code breaks a rule, leaving one line on stderr that says
 * which rule it was. Callers inside the kernel code pass a BugCheck value with a written reason,
 * while KeBugCheckEx takes a raw code and formats its four parameters as the reason. Both end in
 * stop, which does not return.
 */
#include "bug_check.h"

#include <cstdio>
#include <cstdlib>

namespace k317kernel {
namespace {

const char* nameOf(ULONG code) {
    switch (static_cast<BugCheck>(code)) {
    case BugCheck::ApcIndexMismatch:
        return "APC_INDEX_MISMATCH";
    case BugCheck::IrqlNotGreaterOrEqual:
        return "IRQL_NOT_GREATER_OR_EQUAL";
    case BugCheck::IrqlNotLessOrEqual:
        return "IRQL_NOT_LESS_OR_EQUAL";
    case BugCheck::SpinLockAlreadyOwned:
        return "SPIN_LOCK_ALREADY_OWNED";
    case BugCheck::SpinLockNotOwned:
        return "SPIN_LOCK_NOT_OWNED";
    case BugCheck::ThreadNotMutexOwner:
        return "THREAD_NOT_MUTEX_OWNER";
    case BugCheck::KmodeExceptionNotHandled:
        return "KMODE_EXCEPTION_NOT_HANDLED";
    case BugCheck::NoMoreIrpStackLocations:
        return "NO_MORE_IRP_STACK_LOCATIONS";
    case BugCheck::MultipleIrpCompleteRequests:
        return "MULTIPLE_IRP_COMPLETE_REQUESTS";
    case BugCheck::CancelStateInCompletedIrp:
        return "CANCEL_STATE_IN_COMPLETED_IRP";
    case BugCheck::BadPoolCaller:
        return "BAD_POOL_CALLER";
    case BugCheck::DriverVerifierDetectedViolation:
        return "DRIVER_VERIFIER_DETECTED_VIOLATION";
    case BugCheck::DriverVerifierIoManagerViolation:
        return "DRIVER_VERIFIER_IOMANAGER_VIOLATION";
    case BugCheck::ResourceNotOwned:
        return "RESOURCE_NOT_OWNED";
    }
    // This code has no BugCheck enumerator, so the switch cannot name it. A code unknown to both
    // still prints its number beside the neutral name.
    return code == KERNEL_SECURITY_CHECK_FAILURE ? "KERNEL_SECURITY_CHECK_FAILURE" : "BUG_CHECK";
}

[[noreturn]] void stop(ULONG code, const std::string& why) {
    std::fprintf(stderr, "*** STOP: 0x%08X %s: %s\n", code, nameOf(code), why.c_str());
    // std::abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

} // namespace

void bugCheck(BugCheck code, const std::string& why) {
    stop(static_cast<ULONG>(code), why);
}

} // namespace k317kernel

VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1, ULONG_PTR BugCheckParameter2,
                  ULONG_PTR BugCheckParameter3, ULONG_PTR BugCheckParameter4) {
    // With 64-bit parameters the longest text is 11 + 4 * 18 + 3 = 86 characters, which fits with
    // its terminator.
    char why[128];
    std::snprintf(why, sizeof why, "parameters 0x%zX 0x%zX 0x%zX 0x%zX",
                  static_cast<size_t>(BugCheckParameter1), static_cast<size_t>(BugCheckParameter2),
                  static_cast<size_t>(BugCheckParameter3), static_cast<size_t>(BugCheckParameter4));
    k317kernel::stop(BugCheckCode, why);
}
