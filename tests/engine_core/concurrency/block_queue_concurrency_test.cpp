// A fixed set of blocks circulating between a free and a filled queue across threads, as the
// streams use them: no block is lost, duplicated or seen out of order.
#include "engine/device/block_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Block {
    uint64_t Sequence;
};

TEST(BlockQueueConcurrency, BlocksCirculateBetweenProducerAndConsumerWithoutLoss) {
    constexpr uint64_t kBlocks = 20'000;
    TBlockQueue<4, false, Block> free;
    TBlockQueue<4, true, Block> filled;
    Block blocks[4];
    for (Block& block : blocks)
        free.Push(&block);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    std::atomic<uint64_t> dropped{0};
    std::thread producer([&] {
        for (uint64_t sequence = 0; sequence < kBlocks;) {
            Block* block = free.Pop();
            if (!block) { // a real producer drops its data; here it retries
                ++dropped;
                std::this_thread::yield();
                continue;
            }
            block->Sequence = sequence++;
            EXPECT_TRUE(filled.Push(block));
        }
    });

    uint64_t expected = 0;
    HANDLE waits[] = {stop, filled.GetEvent()};
    while (expected < kBlocks) {
        ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
        while (Block* block = filled.Pop()) {
            ASSERT_EQ(block->Sequence, expected++);
            EXPECT_TRUE(free.Push(block));
        }
    }
    producer.join();
    EXPECT_EQ(filled.Pop(), nullptr);
    int returned = 0;
    while (free.Pop())
        ++returned;
    EXPECT_EQ(returned, 4);
    CloseHandle(stop);
}

} // namespace
