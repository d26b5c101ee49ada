// The join of the coherent DDC1 stream, driven by plain threads: lock step, and a stop at any
// point of a cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "cohset/ddc1_join.h"

namespace {

// Plain threads play the members of a DDC1Join, one thread each, and hand it tokens in place of
// sample blocks. Each calls Enter once per cycle; the one that gets Arrival::Last reads Blocks()
// and then calls FinishCycle, while the others wait inside Enter. Stop must release the waiting
// threads at any point of a cycle. A token is the cycle number plus one, so cycle 0 gives a
// non-null pointer, and it is only compared, not dereferenced.
void* Token(uint32_t cycle) {
    return reinterpret_cast<void*>(uintptr_t{cycle} + 1);
}

TEST(DDC1JoinTest, EveryCycleCarriesThatCycleOfEveryMember) {
    constexpr uint32_t kMembers = 4;
    constexpr uint32_t kCycles = 300;
    DDC1Join join;
    ASSERT_TRUE(join.Begin(kMembers));
    std::atomic<uint32_t> completed{0};
    std::atomic<uint32_t> mixedCycles{0};
    std::vector<std::thread> members;
    for (uint32_t i = 0; i < kMembers; ++i) {
        members.emplace_back([&, i] {
            for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
                // Which thread arrives last can change from cycle to cycle, so the counters are
                // atomic.
                if (join.Enter(i, Token(cycle)) != DDC1Join::Arrival::Last) {
                    continue;
                }
                for (uint32_t j = 0; j < kMembers; ++j) {
                    // A member that ran ahead or lagged would show here: in cycle 5 each slot must
                    // hold 6.
                    if (join.Blocks()[j] != Token(cycle)) {
                        ++mixedCycles;
                    }
                }
                ++completed;
                join.FinishCycle();
            }
        });
    }
    for (std::thread& member : members) {
        member.join();
    }
    EXPECT_EQ(completed, kCycles);
    EXPECT_EQ(mixedCycles, 0u);
}

TEST(DDC1JoinTest, AStopReleasesThreadsThatWaitForMissingMembers) {
    // The rounds repeat because Stop races with both Enter calls and may come before or after
    // either.
    for (int round = 0; round < 20; ++round) {
        DDC1Join join;
        ASSERT_TRUE(join.Begin(3)); // member 2 never delivers
        std::vector<std::future<DDC1Join::Arrival>> waiting;
        for (uint32_t i = 0; i < 2; ++i) {
            waiting.push_back(
                std::async(std::launch::async, [&, i] { return join.Enter(i, Token(0)); }));
        }
        join.Stop();
        for (auto& arrival : waiting) {
            EXPECT_EQ(arrival.get(), DDC1Join::Arrival::Stopped);
        }
        // After the stop nobody waits any more.
        EXPECT_EQ(join.Enter(2, Token(0)), DDC1Join::Arrival::Stopped);
    }
}

// Once everybody has arrived, a stop lets the others go only after the callback has returned,
// so that the blocks it reads stay valid.
TEST(DDC1JoinTest, AStopDuringTheCallbackWaitsForItsEnd) {
    DDC1Join join;
    ASSERT_TRUE(join.Begin(3));
    std::promise<void> inCallback;
    std::promise<void> endCallback;
    std::atomic<bool> callbackOver{false};
    std::atomic<int> returnedEarly{0};
    std::vector<std::thread> members;
    for (uint32_t i = 0; i < 3; ++i) {
        members.emplace_back([&, i] {
            if (join.Enter(i, Token(0)) == DDC1Join::Arrival::Last) {
                inCallback.set_value();
                endCallback.get_future().wait();
                // Set before FinishCycle, so a member released by it already reads true; reading
                // false means it left Enter too soon.
                callbackOver = true;
                join.FinishCycle();
            } else if (!callbackOver) {
                ++returnedEarly;
            }
        });
    }
    inCallback.get_future().wait();
    // All three have arrived by now. Stop has to return while the callback is still held, since
    // endCallback is set only afterwards.
    join.Stop();
    endCallback.set_value();
    for (std::thread& member : members) {
        member.join();
    }
    EXPECT_EQ(returnedEarly, 0);
}

TEST(DDC1JoinTest, ASingleMemberCompletesEveryCycleAlone) {
    DDC1Join join;
    ASSERT_TRUE(join.Begin(1));
    for (uint32_t cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(join.Enter(0, Token(cycle)), DDC1Join::Arrival::Last);
        EXPECT_EQ(join.Blocks()[0], Token(cycle));
        join.FinishCycle();
    }
}

} // namespace
