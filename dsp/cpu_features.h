// Processor feature detection: which instruction sets the DSP kernels may use.
#pragma once

#include <cstdint>
#include <span>

// Bit set of usable instruction-set extensions. Computed afresh by every GetCpuFeatures call.
using CpuFeatures = uint32_t;

inline constexpr CpuFeatures CPU_MMX = 0x1;
inline constexpr CpuFeatures CPU_SSE = 0x2;
inline constexpr CpuFeatures CPU_SSE2 = 0x4;
inline constexpr CpuFeatures CPU_SSE3 = 0x8;
inline constexpr CpuFeatures CPU_SSSE3 = 0x10;
inline constexpr CpuFeatures CPU_SSE41 = 0x20;
inline constexpr CpuFeatures CPU_SSE42 = 0x40;
inline constexpr CpuFeatures CPU_AVX = 0x80;
inline constexpr CpuFeatures CPU_3DNOW = 0x100;
inline constexpr CpuFeatures CPU_MMXEXT = 0x200;
inline constexpr CpuFeatures CPU_3DNOWEXT = 0x400;
inline constexpr CpuFeatures CPU_SSE4A = 0x800;
inline constexpr CpuFeatures CPU_XOP = 0x1000;

// CPUID leaves, decoded with the vendor rules, then each bit with a probe instruction is kept
// only if that instruction runs. Reentrant; keeps no state.
CpuFeatures GetCpuFeatures();

// The CPUID values the feature set is decoded from. Leaves that the processor does not offer
// read as 0.
struct CpuidSnapshot {
    uint32_t MaxStandardLeaf = 0;
    char VendorId[12] = {}; // EBX, EDX, ECX of leaf 0; not terminated
    uint32_t Leaf1Ecx = 0;
    uint32_t Leaf1Edx = 0;
    uint32_t MaxExtendedLeaf = 0;
    uint32_t ExtendedEcx = 0; // leaf 0x80000001
    uint32_t ExtendedEdx = 0;
};

CpuidSnapshot ReadCpuid();

// The bits the CPUID values announce, before any probe.
CpuFeatures DecodeCpuFeatures(const CpuidSnapshot& cpuid);

// One instruction probe per feature bit; bits without a probe always pass.
struct FeatureProbe {
    CpuFeatures Bit;
    void (*Run)();
};

// The probes of the feature bits that the operating system must also support.
std::span<const FeatureProbe> DefaultFeatureProbes();

// Clears, in ascending bit order, every announced bit whose probe faults.
CpuFeatures ProbeCpuFeatures(CpuFeatures announced,
                             std::span<const FeatureProbe> probes = DefaultFeatureProbes());

// Runs fn; returns false if it raised SIGILL or SIGSEGV (caught and abandoned), true otherwise.
// Safe to call from several threads (one guarded call runs at a time, so fn must not call it
// again); the signal handlers in place before are restored.
bool RunFaultGuarded(void (*fn)());
