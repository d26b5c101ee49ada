/*
 * Runs the fault guard and the processor feature detection from eight threads at once. The threads
 * count wrong results in a shared atomic, and the test reads it after joining them. Each thread
 * repeats its call many times so that the calls overlap.
 */
#include "dsp/cpu_features.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The instruction ud2 is defined to be illegal, so it raises SIGILL on any x86 processor.
void IllegalInstruction() {
    asm volatile("ud2");
}
void Harmless() {}

// Threads guarding faulting and clean calls at once each see only their own outcome.
TEST(FaultGuardConcurrency, ThreadsSeeOnlyTheirOwnFaults) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            // Even threads fault and odd ones complete, so both outcomes are in progress together.
            const bool faulting = t % 2 == 0;
            for (int i = 0; i < kRounds; ++i) {
                const bool completed = RunFaultGuarded(faulting ? IllegalInstruction : Harmless);
                // The guard returns true for completion, so equality means the opposite outcome
                // was reported.
                if (completed == faulting) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FaultGuardConcurrency, FeatureDetectionFromManyThreadsAgrees) {
    const CpuFeatures reference = GetCpuFeatures();
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (GetCpuFeatures() != reference) {
                    ++differing;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(differing.load(), 0);
}

} // namespace
