// TBlockQueue: FIFO order over many wraps, the not-empty event, the full and empty ends, reset.
#include "engine/device/block_queue.h"

#include <gtest/gtest.h>

namespace {

bool Signalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

TEST(BlockQueue, KeepsFifoOrderOverManyWrapsAndRefusesAFifthBlock) {
    TBlockQueue<4, false, int> queue;
    int blocks[5] = {};
    for (int cycle = 0; cycle < 7; ++cycle) {
        // Start each cycle at another slot so that the indices wrap at every position.
        ASSERT_TRUE(queue.Push(&blocks[4]));
        EXPECT_EQ(queue.Pop(), &blocks[4]);
        for (int& block : blocks)
            EXPECT_EQ(queue.Push(&block), &block != &blocks[4]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(queue.Pop(), &blocks[i]);
        EXPECT_EQ(queue.Pop(), nullptr);
    }
}

TEST(BlockQueue, EventIsSetExactlyWhileABlockIsHeld) {
    TBlockQueue<2, true> queue;
    int a = 0, b = 0;
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_FALSE(Signalled(queue.GetEvent()));
    queue.Push(&a);
    EXPECT_TRUE(Signalled(queue.GetEvent()));
    queue.Push(&b);
    EXPECT_TRUE(Signalled(queue.GetEvent()));
    EXPECT_EQ(queue.Pop(), &a);
    EXPECT_TRUE(Signalled(queue.GetEvent()));
    EXPECT_EQ(queue.Pop(), &b);
    EXPECT_FALSE(Signalled(queue.GetEvent()));
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_FALSE(Signalled(queue.GetEvent()));
}

TEST(BlockQueue, ResetEmptiesWhateverWasHeld) {
    TBlockQueue<4, true> queue;
    int a = 0, b = 0, c = 0;
    queue.Push(&a);
    queue.Push(&b);
    queue.Pop();
    queue.Push(&c);
    queue.Reset();
    EXPECT_FALSE(Signalled(queue.GetEvent()));
    EXPECT_EQ(queue.Pop(), nullptr);
    // Indices restart at slot 0 and the ring holds four again.
    int blocks[4] = {};
    for (int& block : blocks)
        EXPECT_TRUE(queue.Push(&block));
    EXPECT_FALSE(queue.Push(&a));
    for (int& block : blocks)
        EXPECT_EQ(queue.Pop(), &block);
}

} // namespace
