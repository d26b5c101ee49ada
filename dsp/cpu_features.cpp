/*
 * Finds out which instruction set extensions can be used. GetCpuFeatures first tries CPUID under a
 * fault guard, then reads its registers into a snapshot, decodes that into feature bits and
 * finally runs a test instruction for the announced features that have a probe. A probe can only
 * take a feature away. The guard replaces the process-wide SIGILL and SIGSEGV handlers for the
 * length of one call and passes faults of other threads on to the earlier handlers.
 */
#include "dsp/cpu_features.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ECX is set to 0 because some leaves use it to select a subleaf.
void Cpuid(uint32_t leaf, uint32_t regs[4]) {
    asm volatile("cpuid"
                 : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                 : "a"(leaf), "c"(0u));
}

// Gives CPUID the signature RunFaultGuarded takes; what matters is whether it faults, so the
// registers are dropped.
void ExecuteCpuid0() {
    uint32_t regs[4];
    Cpuid(0, regs);
}

// ---- Decoding ----

enum class CpuidReg { Leaf1Ecx, Leaf1Edx, ExtendedEcx, ExtendedEdx };

// Feature is announced when bit number Bit of register Reg is 1.
struct BitRule {
    CpuFeatures Feature;
    CpuidReg Reg;
    int Bit;
};

constexpr BitRule kCommonRules[] = {
    {CPU_SSE41, CpuidReg::Leaf1Ecx, 19},    {CPU_SSSE3, CpuidReg::Leaf1Ecx, 9},
    {CPU_SSE3, CpuidReg::Leaf1Ecx, 0},      {CPU_SSE2, CpuidReg::Leaf1Edx, 26},
    {CPU_SSE, CpuidReg::Leaf1Edx, 25},      {CPU_MMX, CpuidReg::Leaf1Edx, 23},
    {CPU_3DNOW, CpuidReg::ExtendedEdx, 31}, {CPU_3DNOWEXT, CpuidReg::ExtendedEdx, 30},
};
constexpr BitRule kAmdRules[] = {
    {CPU_XOP, CpuidReg::ExtendedEcx, 11},
    {CPU_SSE4A, CpuidReg::ExtendedEcx, 6},
    {CPU_MMXEXT, CpuidReg::ExtendedEdx, 22},
};
// These bits count for this vendor only: an AVX bit from a processor with another vendor string is
// not reported.
constexpr BitRule kIntelRules[] = {
    {CPU_AVX, CpuidReg::Leaf1Ecx, 28},
    {CPU_SSE42, CpuidReg::Leaf1Ecx, 20},
};
// The same feature as in the AMD table, but announced in bit 24 instead of bit 22.
constexpr BitRule kCyrixRules[] = {
    {CPU_MMXEXT, CpuidReg::ExtendedEdx, 24},
};

struct VendorRules {
    // Twelve characters and the terminating zero.
    char Id[13];
    std::span<const BitRule> Rules;
};

// Compared in this order; the first match decides the vendor-specific bits.
constexpr VendorRules kVendorRules[] = {
    {"AuthenticAMD", kAmdRules},
    {"GenuineIntel", kIntelRules},
    {"CyrixInstead", kCyrixRules},
};

struct DecodedRegs {
    uint32_t Leaf1Ecx, Leaf1Edx, ExtendedEcx, ExtendedEdx;

    uint32_t Get(CpuidReg reg) const {
        switch (reg) {
        case CpuidReg::Leaf1Ecx:
            return Leaf1Ecx;
        case CpuidReg::Leaf1Edx:
            return Leaf1Edx;
        case CpuidReg::ExtendedEcx:
            return ExtendedEcx;
        case CpuidReg::ExtendedEdx:
            return ExtendedEdx;
        }
        // Reached only by a value outside the enumeration; such a rule then never matches.
        return 0;
    }
};

CpuFeatures ApplyRules(const DecodedRegs& regs, std::span<const BitRule> rules) {
    CpuFeatures features = 0;
    for (const BitRule& rule : rules) {
        // For SSE4.1, a Leaf1Ecx of 0x00080000 shifted right by 19 leaves 1, so the feature is
        // added.
        if ((regs.Get(rule.Reg) >> rule.Bit) & 1u) {
            features |= rule.Feature;
        }
    }
    return features;
}

// This leaf returns the highest extended leaf, which tells whether the feature leaf after it
// exists.
constexpr uint32_t kFirstExtendedLeaf = 0x80000000u;
constexpr uint32_t kExtendedFeatureLeaf = 0x80000001u;

// ---- Probes ----

void ProbeMmx() {
    // The MMX registers share the x87 register file; emms marks it empty again, or later
    // floating-point code would go wrong.
    asm volatile("pxor %%mm0, %%mm0\n\temms" ::: "mm0");
}
void ProbeSse() {
    asm volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
}
void ProbeSse2() {
    asm volatile("xorpd %%xmm0, %%xmm0" ::: "xmm0");
}
void ProbeSse3() {
    asm volatile("haddpd %%xmm0, %%xmm0" ::: "xmm0");
}
void ProbeSsse3() {
    asm volatile("phaddsw %%xmm0, %%xmm0" ::: "xmm0");
}

// Features without an entry, such as CPU_SSE41 or CPU_AVX, keep what CPUID announced.
constexpr FeatureProbe kDefaultProbes[] = {
    {CPU_MMX, ProbeMmx},   {CPU_SSE, ProbeSse},     {CPU_SSE2, ProbeSse2},
    {CPU_SSE3, ProbeSse3}, {CPU_SSSE3, ProbeSsse3},
};

// ---- Fault guard ----
// One guarded call at a time: the guard mutex covers installing the handlers, the call and
// restoring them. The handler recognises the guarded thread by its id (no thread-local storage,
// which is not safe to touch in a signal handler of a shared library).

constexpr int kGuardedSignals[] = {SIGILL, SIGSEGV};

std::mutex guardMutex;
sigjmp_buf guardJump;
// 0 means that no guarded call is running; no thread has that id.
std::atomic<pid_t> guardThread{0};
// Has the same order as kGuardedSignals, so one index finds both a signal and its earlier action.
struct sigaction previousActions[std::size(kGuardedSignals)];

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// A fault outside the guarded call belongs to whoever handled it before.
void ForwardFault(int sig, siginfo_t* info, void* context) {
    for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
        if (kGuardedSignals[i] != sig) {
            continue;
        }
        const struct sigaction& previous = previousActions[i];
        // This flag tells which of the two handler forms the earlier action holds, and so how it
        // must be called.
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(sig, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(sig);
        } else {
            // Returning re-executes the faulting instruction, which now takes the default action.
            signal(sig, SIG_DFL);
        }
    }
}

void OnFault(int sig, siginfo_t* info, void* context) {
    if (guardThread.load(std::memory_order_relaxed) == CurrentThreadId()) {
        // Does not return: control goes on in RunFaultGuarded, at sigsetjmp, with a result of 1.
        siglongjmp(guardJump, 1);
    }
    ForwardFault(sig, info, context);
}

// Ties the handlers to a scope, so they are put back whether the guarded call ended normally or by
// a jump.
class InstalledFaultHandlers {
public:
    InstalledFaultHandlers() {
        struct sigaction action {};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
            sigaction(kGuardedSignals[i], &action, &previousActions[i]);
        }
    }
    ~InstalledFaultHandlers() {
        for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
            sigaction(kGuardedSignals[i], &previousActions[i], nullptr);
        }
    }
    InstalledFaultHandlers(const InstalledFaultHandlers&) = delete;
    InstalledFaultHandlers& operator=(const InstalledFaultHandlers&) = delete;
};

} // namespace

// Returns true when fn ran to its end. A fault jumps straight out of fn, so fn must not hold
// anything that needs cleaning up. It must not call this function either, since the mutex is not
// recursive.
bool RunFaultGuarded(void (*fn)()) {
    std::lock_guard lock(guardMutex);
    // Declared after the lock, so the earlier handlers are back before another thread can install
    // its own.
    InstalledFaultHandlers handlers;
    guardThread.store(CurrentThreadId());
    // sigsetjmp saves the signal mask, so the jump out of the handler unblocks the signal again.
    const bool faulted = sigsetjmp(guardJump, 1) != 0;
    // After a fault, execution comes back through sigsetjmp with faulted true and goes past the
    // call.
    if (!faulted) {
        fn();
    }
    guardThread.store(0);
    return !faulted;
}

CpuidSnapshot ReadCpuid() {
    CpuidSnapshot snapshot;
    uint32_t regs[4];
    Cpuid(0, regs);
    snapshot.MaxStandardLeaf = regs[0];
    // The vendor string lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel".
    std::memcpy(snapshot.VendorId + 0, &regs[1], 4);
    std::memcpy(snapshot.VendorId + 4, &regs[3], 4);
    std::memcpy(snapshot.VendorId + 8, &regs[2], 4);
    if (snapshot.MaxStandardLeaf < 1) {
        return snapshot;
    }
    Cpuid(1, regs);
    snapshot.Leaf1Ecx = regs[2];
    snapshot.Leaf1Edx = regs[3];
    Cpuid(kFirstExtendedLeaf, regs);
    snapshot.MaxExtendedLeaf = regs[0];
    // Asking for a leaf above the reported maximum would not return feature bits.
    if (snapshot.MaxExtendedLeaf >= kExtendedFeatureLeaf) {
        Cpuid(kExtendedFeatureLeaf, regs);
        snapshot.ExtendedEcx = regs[2];
        snapshot.ExtendedEdx = regs[3];
    }
    return snapshot;
}

// Works on the snapshot alone and executes no CPUID, so it can decode registers taken from any
// processor.
CpuFeatures DecodeCpuFeatures(const CpuidSnapshot& cpuid) {
    if (cpuid.MaxStandardLeaf < 1) {
        return 0;
    }
    // Without the extended leaf its registers count as 0, whatever the snapshot holds there.
    const bool hasExtended = cpuid.MaxExtendedLeaf >= kExtendedFeatureLeaf;
    const DecodedRegs regs{cpuid.Leaf1Ecx, cpuid.Leaf1Edx, hasExtended ? cpuid.ExtendedEcx : 0,
                           hasExtended ? cpuid.ExtendedEdx : 0};
    CpuFeatures features = ApplyRules(regs, kCommonRules);
    for (const VendorRules& vendor : kVendorRules) {
        // A vendor that is not in the table gets the common features only.
        if (std::memcmp(cpuid.VendorId, vendor.Id, sizeof cpuid.VendorId) == 0) {
            features |= ApplyRules(regs, vendor.Rules);
            break;
        }
    }
    return features;
}

std::span<const FeatureProbe> DefaultFeatureProbes() {
    return kDefaultProbes;
}

// Goes through the announced bits from the lowest up and clears those whose probe faults. A
// feature that was not announced is never probed, and one without a probe stays set.
CpuFeatures ProbeCpuFeatures(CpuFeatures announced, std::span<const FeatureProbe> probes) {
    for (int bit = 0; bit < 32; ++bit) {
        const CpuFeatures mask = CpuFeatures{1} << bit;
        if (!(announced & mask)) {
            continue;
        }
        for (const FeatureProbe& probe : probes) {
            if (probe.Bit == mask && !RunFaultGuarded(probe.Run)) {
                announced &= ~mask;
            }
        }
    }
    return announced;
}

CpuFeatures GetCpuFeatures() {
    // A processor without CPUID faults here and is reported as having no features, before
    // ReadCpuid would run the instruction unguarded.
    if (!RunFaultGuarded(ExecuteCpuid0)) {
        return 0;
    }
    return ProbeCpuFeatures(DecodeCpuFeatures(ReadCpuid()));
}
