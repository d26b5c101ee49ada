// What the kernel knows of each thread that runs kernel-mode code: its IRQL, the locks and
// critical regions it holds, and the driver whose code it is running. The rules a real kernel
// enforces are checked against this state.
#pragma once

#include <wdm.h>

#include <utility>
#include <vector>

namespace k317kernel {

struct KernelThread {
    KIRQL irql = PASSIVE_LEVEL;
    int spinLocksHeld = 0;
    int criticalRegions = 0; // KeEnterCriticalRegion, plus one per mutex acquisition
    int mutexesHeld = 0;
    int driverDepth = 0; // driver routines on this thread's stack
    int completions = 0; // IoCompleteRequest calls on this thread's stack
    PDRIVER_OBJECT driver = nullptr;
    std::vector<std::pair<PERESOURCE, int>> sharedResources;
};

KernelThread& currentThread();
inline PKTHREAD asKThread(KernelThread* thread) {
    return reinterpret_cast<PKTHREAD>(thread);
}

// Bug check when the caller runs above `level`.
void requireIrqlAtMost(KIRQL level, const char* routine);
// Outside every driver routine and request completion, at PASSIVE_LEVEL, holding no lock or
// critical region: where the I/O manager may call into a driver afresh.
bool threadAtRest();

// Marks a call into a driver routine: the thread runs that driver's code (pool it allocates is
// the driver's), and the routine must return at the IRQL it was given (or `exitIrql`).
class DriverCall {
public:
    DriverCall(PDRIVER_OBJECT driver, const char* routine);
    DriverCall(PDRIVER_OBJECT driver, const char* routine, KIRQL exitIrql);
    ~DriverCall();
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

private:
    const char* routine_;
    KIRQL exitIrql_;
    PDRIVER_OBJECT previous_;
};

// A user-mode request or a system thread's work entering the kernel: by the time it returns,
// the thread must be at rest again (a real kernel stops a thread that goes back to user mode
// at raised IRQL or inside a critical region).
class KernelEntry {
public:
    explicit KernelEntry(const char* what) : what_(what) {}
    ~KernelEntry();
    KernelEntry(const KernelEntry&) = delete;
    KernelEntry& operator=(const KernelEntry&) = delete;

private:
    const char* what_;
};

} // namespace k317kernel
