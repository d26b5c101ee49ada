/*
 * Tests how processor features are found, from raw CPUID words to the final set of bits.
 * Hand-built snapshots go through the decoder, small functions that fault or complete go through
 * the guard, and the prober combines the two by dropping a feature whose probe faults. The last
 * test compares the live result with a value from the environment. The signal handlers and the
 * list of probe calls are shared by the process, so the tests restore or clear them.
 */
#include "dsp/cpu_features.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a snapshot from literal register values. The vendor text is copied by the size of the
// field, so it must be at least that long. The highest standard leaf defaults to 1, because leaf 1
// carries the basic feature words.
CpuidSnapshot Snapshot(const char* vendor, uint32_t leaf1Ecx, uint32_t leaf1Edx,
                       uint32_t maxExtended, uint32_t extendedEcx, uint32_t extendedEdx,
                       uint32_t maxStandard = 1) {
    CpuidSnapshot s;
    s.MaxStandardLeaf = maxStandard;
    std::memcpy(s.VendorId, vendor, sizeof s.VendorId);
    s.Leaf1Ecx = leaf1Ecx;
    s.Leaf1Edx = leaf1Edx;
    s.MaxExtendedLeaf = maxExtended;
    s.ExtendedEcx = extendedEcx;
    s.ExtendedEdx = extendedEdx;
    return s;
}

constexpr uint32_t kAll = 0xFFFFFFFFu;
// The highest extended leaf has to reach this value for the extended words to count. The row with
// 0x80000000 loses both 3DNow! bits for that reason.
constexpr uint32_t kExt = 0x80000001u;
// The features expected from any vendor in the table when every bit is set. Rows add the vendor's
// own ones to it.
constexpr CpuFeatures kVendorFree =
    CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_3DNOW | CPU_3DNOWEXT;

struct DecodeCase {
    const char* what;
    CpuidSnapshot cpuid;
    CpuFeatures expected;
};

// Rows with every bit set show which features depend on the vendor, and rows with single bits pin
// each position. Bit 22 of the extended word, for example, means the MMX extensions on AMD and
// nothing on Cyrix, where bit 24 does.
TEST(CpuFeaturesDecode, VendorRulesAndBitPositions) {
    const DecodeCase cases[] = {
        {"AMD, every bit", Snapshot("AuthenticAMD", kAll, kAll, kExt, kAll, kAll),
         kVendorFree | CPU_XOP | CPU_SSE4A | CPU_MMXEXT},
        {"Intel, every bit", Snapshot("GenuineIntel", kAll, kAll, kExt, kAll, kAll),
         kVendorFree | CPU_AVX | CPU_SSE42},
        {"Cyrix, every bit", Snapshot("CyrixInstead", kAll, kAll, kExt, kAll, kAll),
         kVendorFree | CPU_MMXEXT},
        {"unknown vendor", Snapshot("CentaurHauls", kAll, kAll, kExt, kAll, kAll), kVendorFree},
        {"vendor compared over 12 characters",
         Snapshot("AuthenticAMX", kAll, kAll, kExt, kAll, kAll), kVendorFree},
        {"no extended feature leaf", Snapshot("AuthenticAMD", kAll, kAll, 0x80000000u, kAll, kAll),
         kVendorFree & ~(CPU_3DNOW | CPU_3DNOWEXT)},
        {"no standard leaf above 0", Snapshot("GenuineIntel", kAll, kAll, kExt, kAll, kAll, 0), 0},
        {"MMX", Snapshot("GenuineIntel", 0, 1u << 23, kExt, 0, 0), CPU_MMX},
        {"SSE", Snapshot("GenuineIntel", 0, 1u << 25, kExt, 0, 0), CPU_SSE},
        {"SSE2", Snapshot("GenuineIntel", 0, 1u << 26, kExt, 0, 0), CPU_SSE2},
        {"SSE3", Snapshot("GenuineIntel", 1u << 0, 0, kExt, 0, 0), CPU_SSE3},
        {"SSSE3", Snapshot("GenuineIntel", 1u << 9, 0, kExt, 0, 0), CPU_SSSE3},
        {"SSE4.1", Snapshot("GenuineIntel", 1u << 19, 0, kExt, 0, 0), CPU_SSE41},
        {"SSE4.2", Snapshot("GenuineIntel", 1u << 20, 0, kExt, 0, 0), CPU_SSE42},
        {"AVX", Snapshot("GenuineIntel", 1u << 28, 0, kExt, 0, 0), CPU_AVX},
        {"AVX, SSE4.2 bits on AMD",
         Snapshot("AuthenticAMD", (1u << 28) | (1u << 20), 0, kExt, 0, 0), 0},
        {"3DNow!", Snapshot("GenuineIntel", 0, 0, kExt, 0, 1u << 31), CPU_3DNOW},
        {"3DNow! extensions", Snapshot("GenuineIntel", 0, 0, kExt, 0, 1u << 30), CPU_3DNOWEXT},
        {"AMD MMX extensions", Snapshot("AuthenticAMD", 0, 0, kExt, 0, 1u << 22), CPU_MMXEXT},
        {"AMD ignores bit 24", Snapshot("AuthenticAMD", 0, 0, kExt, 0, 1u << 24), 0},
        {"Cyrix MMX extensions", Snapshot("CyrixInstead", 0, 0, kExt, 0, 1u << 24), CPU_MMXEXT},
        {"Cyrix ignores bit 22", Snapshot("CyrixInstead", 0, 0, kExt, 0, 1u << 22), 0},
        {"SSE4A", Snapshot("AuthenticAMD", 0, 0, kExt, 1u << 6, 0), CPU_SSE4A},
        {"XOP", Snapshot("AuthenticAMD", 0, 0, kExt, 1u << 11, 0), CPU_XOP},
        {"SSE4A, XOP bits on Intel",
         Snapshot("GenuineIntel", 0, 0, kExt, (1u << 6) | (1u << 11), 0), 0},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(DecodeCpuFeatures(c.cpuid), c.expected) << c.what;
    }
}

void Harmless() {}
void IllegalInstruction() {
    asm volatile("ud2");
}
// The load is written in assembly because reading through a null pointer in C++ is undefined, and
// the compiler could drop it.
void NullRead() {
    int value;
    asm volatile("movl (%1), %0" : "=r"(value) : "r"(static_cast<int*>(nullptr)) : "memory");
}
void ThreeDNowInstruction() {
    asm volatile("femms");
}

// Does nothing: its address alone is used, to recognise the handler afterwards.
void RecordingHandler(int) {}

TEST(FaultGuard, CatchesFaultsAndRestoresTheHandlers) {
    // Handlers of the test's own are installed first, so a guard that put back the default action
    // would be noticed.
    struct sigaction mine {};
    mine.sa_handler = RecordingHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction savedIll, savedSegv;
    ASSERT_EQ(sigaction(SIGILL, &mine, &savedIll), 0);
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &savedSegv), 0);

    EXPECT_TRUE(RunFaultGuarded(Harmless));
    EXPECT_FALSE(RunFaultGuarded(IllegalInstruction));
    // A second fault is caught too: the first one's jump restored the signal mask.
    EXPECT_FALSE(RunFaultGuarded(IllegalInstruction));
    EXPECT_FALSE(RunFaultGuarded(NullRead));

    struct sigaction afterIll, afterSegv;
    // One call puts the saved handler back and reports the one in force until then, which is the
    // one the guard left.
    sigaction(SIGILL, &savedIll, &afterIll);
    sigaction(SIGSEGV, &savedSegv, &afterSegv);
    EXPECT_EQ(afterIll.sa_handler, RecordingHandler);
    EXPECT_EQ(afterSegv.sa_handler, RecordingHandler);

    sigset_t blocked;
    // With a null set this call changes nothing and just reads the mask. A signal left blocked
    // here would defeat the next guarded fault.
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGILL));
    EXPECT_FALSE(sigismember(&blocked, SIGSEGV));
}

TEST(FaultGuard, NativelyIllegalThreeDNowInstructionIsCaught) {
    if (DecodeCpuFeatures(ReadCpuid()) & CPU_3DNOW) {
        EXPECT_TRUE(RunFaultGuarded(ThreeDNowInstruction));
    } else {
        EXPECT_FALSE(RunFaultGuarded(ThreeDNowInstruction));
    }
}

// Probes are plain functions without arguments, so they report their calls through this global.
std::vector<int> probeOrder;
void FaultingProbe1() {
    // Recorded before the fault, since nothing after it in this function runs.
    probeOrder.push_back(1);
    IllegalInstruction();
}
void PassingProbe4() {
    probeOrder.push_back(4);
}
void FaultingProbe100() {
    probeOrder.push_back(0x100);
    IllegalInstruction();
}

TEST(CpuFeaturesProbe, FaultingProbesClearTheirBitsInAscendingOrder) {
    // Listed out of order on purpose, so the ascending calls cannot come from the table's order.
    const FeatureProbe probes[] = {
        {0x100, FaultingProbe100}, {0x4, PassingProbe4}, {0x1, FaultingProbe1}};
    probeOrder.clear();
    // Bits 1 and 0x100 fault and are cleared, 4 passes, and 8 has no probe and stays, which leaves
    // 0xC.
    EXPECT_EQ(ProbeCpuFeatures(0x1 | 0x4 | 0x8 | 0x100, probes), 0x4u | 0x8u);
    EXPECT_EQ(probeOrder, (std::vector<int>{1, 4, 0x100}));

    probeOrder.clear();
    EXPECT_EQ(ProbeCpuFeatures(0x8, probes), 0x8u) << "a bit without a probe passes";
    EXPECT_TRUE(probeOrder.empty()) << "bits that are not announced are not probed";
}

// The emulated-processor runs name the feature set their model must give.
TEST(CpuFeaturesLive, MatchesTheProcessorModel) {
    const char* expected = std::getenv("K317_EXPECT_CPU_FEATURES");
    if (!expected) {
        GTEST_SKIP() << "only the emulated-processor runs fix the expected set";
    }
    // The value is read as hexadecimal, with or without a 0x prefix.
    EXPECT_EQ(GetCpuFeatures(), std::stoul(expected, nullptr, 16));
}

} // namespace
