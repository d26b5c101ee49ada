/*
 * Keeps the simulated processor state of each thread and checks it wherever control crosses
 * between kernel and driver. DriverCall brackets one call into a driver and nests, while
 * KernelEntry makes the stricter check when a whole kernel entry ends. Violations end in a bug
 * check that names the routine.
 */
#include "kernel_thread.h"
#include "bug_check.h"

#include <string>

namespace k317kernel {

KernelThread& currentThread() {
    // Each thread gets its own state on first use, at an address that stays fixed for the thread's
    // life and also serves as its identity in spin locks.
    thread_local KernelThread thread;
    return thread;
}

void requireIrqlAtMost(KIRQL level, const char* routine) {
    KIRQL irql = currentThread().irql;
    if (irql > level)
        bugCheck(BugCheck::IrqlNotLessOrEqual, std::string(routine) + " called at IRQL " +
                                                   std::to_string(irql) + ", allowed up to " +
                                                   std::to_string(level));
}

bool threadAtRest() {
    const KernelThread& t = currentThread();
    return t.irql == PASSIVE_LEVEL && t.spinLocksHeld == 0 && t.criticalRegions == 0 &&
           t.driverDepth == 0 && t.completions == 0;
}

DriverCall::DriverCall(PDRIVER_OBJECT driver, const char* routine)
    : DriverCall(driver, routine, currentThread().irql) {}

DriverCall::DriverCall(PDRIVER_OBJECT driver, const char* routine, KIRQL exitIrql)
    : routine_(routine), exitIrql_(exitIrql) {
    KernelThread& t = currentThread();
    // When driver A calls into B, the current driver goes from A to B and the depth from 1 to 2;
    // the destructor puts both back.
    previous_ = t.driver;
    t.driver = driver;
    ++t.driverDepth;
}

DriverCall::~DriverCall() {
    KernelThread& t = currentThread();
    --t.driverDepth;
    t.driver = previous_;
    if (t.irql != exitIrql_)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 std::string(routine_) + " returned at IRQL " + std::to_string(t.irql) +
                     ", expected " + std::to_string(exitIrql_));
}

KernelEntry::~KernelEntry() {
    const KernelThread& t = currentThread();
    // The levels are absolute here, not relative to the entry: nothing may be left raised or held.
    if (t.irql != PASSIVE_LEVEL || t.spinLocksHeld != 0)
        bugCheck(BugCheck::IrqlNotLessOrEqual,
                 std::string(what_) + " returned at IRQL " + std::to_string(t.irql) + " holding " +
                     std::to_string(t.spinLocksHeld) + " spin lock(s)");
    if (t.criticalRegions != 0 || t.mutexesHeld != 0)
        bugCheck(BugCheck::ApcIndexMismatch,
                 std::string(what_) + " returned holding " + std::to_string(t.mutexesHeld) +
                     " mutex(es) inside " + std::to_string(t.criticalRegions) +
                     " critical region(s)");
}

} // namespace k317kernel
