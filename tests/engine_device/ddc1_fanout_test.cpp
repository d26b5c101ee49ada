// The DDC1 block entry with blocks handed over by the test itself (no generator thread):
// what the application's callback receives, and how each block reaches the channel in every
// DDC2 mode — re-blocked with the DDC2 shift, queued for the decimation thread, or taken from
// the second hardware stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/device/ddc1_conversion.h"
#include "test_device.h"

namespace {

// Holds the pointer the callback was given, not a copy of the samples, so a test can check that
// the very buffer it fed was passed on.
struct ReceivedBlock {
    void* Buffer;
    uint32_t Samples;
    uint32_t Bits;
};

// Appends without a lock, which is enough because the tests hand the blocks over on their own
// thread and read the list after the call has returned.
class RecordingCallback : public QuietCallback {
public:
    std::vector<ReceivedBlock> Blocks;

    void WINAPI DDC1StreamCallback(IK317Device*, void* Buffer, uint32_t NumberOfSamples,
                                   uint32_t BitsPerSample) override {
        Blocks.push_back({Buffer, NumberOfSamples, BitsPerSample});
    }
};

// Blocks owned by the test, standing in for those that the DDC2 start allocates.
class TestBlocks {
public:
    // Gives every block room for `samples` I/Q pairs, two floats each. The storage gets its full
    // count up front, since the blocks keep raw pointers into it.
    TestBlocks(uint32_t count, uint32_t samples) : m_storage(count) {
        for (auto& buffer : m_storage) {
            // The fill of -7 makes a position that the engine did not write differ from the
            // expected samples, whose pattern values stay between -1 and 1.
            buffer.assign(size_t{samples} * 2, -7.0f);
        }
        for (uint32_t i = 0; i < count; ++i) {
            // A block starts with a sample count of 0 and borrows its buffer from m_storage, which
            // keeps ownership.
            m_blocks.push_back({0, m_storage[i].data()});
        }
    }
    // The queues keep this address, so the TestBlocks object has to stay alive and in place while
    // the channel works with its blocks.
    DDCBlock* operator[](size_t i) { return &m_blocks[i]; }

private:
    std::vector<std::vector<float>> m_storage;
    std::vector<DDCBlock> m_blocks;
};

// A counting pattern over the whole stream, so that every sample's place can be checked.
std::vector<int32_t> PatternBlock(uint32_t samples, int32_t first) {
    std::vector<int32_t> block(size_t{samples} * 2);
    for (size_t i = 0; i < block.size(); ++i) {
        // With first = 5 the block begins 5 * 65536, -6 * 65536, 7 * 65536, so a swapped I/Q pair
        // shows in the signs and a displaced sample in the magnitude. Scaled by 2^-31 these become
        // 5/32768 and so on, exact in a float. first + i has to stay below 32768 or the product
        // overflows int32_t.
        block[i] = (first + static_cast<int32_t>(i)) * 65536 * (i % 2 == 0 ? 1 : -1);
    }
    return block;
}

// Builds expected values with the engine's own conversion, so these tests check where samples end
// up and leave the scaling itself to the DDC1Conversion test.
std::vector<float> Converted(const std::vector<int32_t>& raw) {
    std::vector<float> out(raw.size());
    ConvertDDC1Block(raw.data(), static_cast<uint32_t>(raw.size() / 2), 32, out.data());
    return out;
}

class Ddc1Fanout : public ::testing::Test {
protected:
    // Opens, powers and selects the type before the stream starts. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void Start(uint32_t type, uint32_t samplesPerBuffer, int32_t ddc2Offset = 0) {
        ASSERT_TRUE(device.Open(nullptr));
        ASSERT_TRUE(device.SetPower(TRUE));
        ASSERT_TRUE(device.SetDDC1(type));
        ASSERT_TRUE(device.SetCallback(&callback));
        // The offset has to be in the channel before StartDDC1, because for type 19 the start
        // already programs DDC2's hardware frequency from it.
        device.Channel().DDC2Offset = ddc2Offset;
        device.Log.Manual = true;
        ASSERT_TRUE(device.StartDDC1(samplesPerBuffer));
    }
    // The vector holds two components per sample, so half its size is the sample count. The
    // results can be examined as soon as the call returns.
    void Feed(uint32_t hardwareChannel, std::vector<int32_t>& block) {
        device.OnStreamData(hardwareChannel, block.data(), static_cast<uint32_t>(block.size() / 2));
    }
    // samplesPerBlock must not exceed the size the TestBlocks were built with, since the channel
    // fills blocks up to DDC2SamplesPerBuffer.
    void UseDdc2Blocks(TestBlocks& blocks, uint32_t count, uint32_t samplesPerBlock) {
        CChannel& channel = device.Channel();
        channel.DDC2SamplesPerBuffer = samplesPerBlock;
        for (uint32_t i = 0; i < count; ++i) {
            channel.FreeDDC2Blocks.Push(blocks[i]);
        }
    }
    // Drains the ready queue in order and joins the samples, so block borders vanish from the
    // comparison and only their number is reported. The popped blocks do not go back to the free
    // queue.
    std::vector<float> ReadyDdc2Samples(int* blockCount) {
        std::vector<float> samples;
        *blockCount = 0;
        while (DDCBlock* block = device.Channel().ReadyDDC2Blocks.Pop()) {
            // Only full blocks may be queued; a partly filled one stays with the channel.
            EXPECT_EQ(block->SampleCount, device.Channel().DDC2SamplesPerBuffer);
            samples.insert(samples.end(), block->Buffer, block->Buffer + block->SampleCount * 2);
            ++*blockCount;
        }
        return samples;
    }
    // Takes the channel out of the active list before the device closes. This also runs for tests
    // that never added the channel.
    void TearDown() override {
        device.RemoveActiveChannel(&device.Channel());
        device.Close();
    }

    // Declared before the device so that it is destroyed after it, and the callback pointer held
    // by the device stays valid until then.
    RecordingCallback callback;
    TestDevice device;
};

TEST_F(Ddc1Fanout, WithoutDdc2BlocksReachOnlyTheCallbackAsDelivered) {
    Start(0, 256);
    auto block = PatternBlock(256, 1);
    const auto original = block;
    Feed(1, block);
    ASSERT_EQ(callback.Blocks.size(), 1u);
    // The same address proves that the callback gets the delivered buffer and no copy, and the
    // comparison with the saved copy below proves that it was left unchanged.
    EXPECT_EQ(callback.Blocks[0].Buffer, block.data());
    EXPECT_EQ(callback.Blocks[0].Samples, 256u);
    EXPECT_EQ(callback.Blocks[0].Bits, 32u);
    EXPECT_EQ(block, original);
    // Hardware channel 0 is not DDC1's below type 19.
    Feed(0, block);
    EXPECT_EQ(callback.Blocks.size(), 1u);
}

// Of the 300 samples fed, 256 reach both the callback and DDC2, and the last 44 are dropped rather
// than carried into a next block.
TEST_F(Ddc1Fanout, ABlockLongerThanTheBufferIsCutToIt) {
    Start(3, 256);
    TestBlocks blocks(4, 256);
    UseDdc2Blocks(blocks, 4, 256);
    ASSERT_TRUE(device.AddActiveChannel(&device.Channel()));
    auto block = PatternBlock(300, 1);
    Feed(1, block);
    ASSERT_EQ(callback.Blocks.size(), 1u);
    EXPECT_EQ(callback.Blocks[0].Samples, 256u);
    int count = 0;
    const auto samples = ReadyDdc2Samples(&count);
    EXPECT_EQ(count, 1);
    const auto converted = Converted(block);
    // 512 floats are the 256 samples that were kept.
    EXPECT_EQ(samples, std::vector<float>(converted.begin(), converted.begin() + 512));
}

TEST_F(Ddc1Fanout, SameRateDdc2IsReblockedIntoFullBlocksCarryingTheRemainder) {
    Start(3, 500); // type 3: DDC2 at the DDC1 rate
    ASSERT_EQ(device.Channel().DDC2Mode, CChannel::SameRate);
    // Two feeds of 500 need all four blocks: the first fills one and leaves 200 in the second, the
    // next adds 100 to complete that, fills the third and leaves 100 in the fourth.
    TestBlocks blocks(4, 300);
    UseDdc2Blocks(blocks, 4, 300);
    ASSERT_TRUE(device.AddActiveChannel(&device.Channel()));
    auto first = PatternBlock(500, 0);
    auto second = PatternBlock(500, 1000);
    Feed(1, first);
    Feed(1, second);

    int count = 0;
    const auto samples = ReadyDdc2Samples(&count);
    EXPECT_EQ(count, 3);
    std::vector<float> expected = Converted(first);
    const auto more = Converted(second);
    expected.insert(expected.end(), more.begin(), more.end());
    expected.resize(900 * 2);
    // Exact equality also shows that a DDC2 offset of 0 leaves the samples bit for bit as
    // converted.
    EXPECT_EQ(samples, expected);
    // The last 100 samples wait in the block being filled.
    ASSERT_NE(device.Channel().FillingDDC2Block, nullptr);
    EXPECT_EQ(device.Channel().FillingDDC2Block->SampleCount, 100u);
    EXPECT_EQ(callback.Blocks.size(), 2u);
}

TEST_F(Ddc1Fanout, SameRateDdc2IsShiftedByMinusTheDdc2Offset) {
    Start(3, 400, 1000);
    TestBlocks blocks(4, 200);
    UseDdc2Blocks(blocks, 4, 200);
    ASSERT_TRUE(device.AddActiveChannel(&device.Channel()));
    auto block = PatternBlock(400, 5);
    Feed(1, block);

    int count = 0;
    const auto samples = ReadyDdc2Samples(&count);
    ASSERT_EQ(count, 2);
    auto expected = Converted(block);
    TOscillator reference;
    // The reference has to run at the channel's DDC2 rate, since the comparison below is exact.
    reference.SetRate(50000);
    reference.SetFrequency(-1000);
    // Mixed in two runs of 200 samples, matching the DDC2 blocks; the oscillator carries its phase
    // from one run to the next. The second run starts at float 400, which is sample 200.
    reference.Mix(expected.data(), 200);
    reference.Mix(expected.data() + 400, 200);
    EXPECT_EQ(samples, expected);
    // Guards against a shift that does nothing in both the channel and the reference.
    EXPECT_NE(samples, Converted(block));
}

// The blocks hold 128 samples but 100, 101 and 102 are fed, so each keeps its own length instead
// of being filled up. The third finds no free block and is lost to DDC2, while the callback still
// receives it.
TEST_F(Ddc1Fanout, ResampledDdc2GetsWholeBlocksAndDropsWhenNoneIsFree) {
    Start(9, 128); // type 9: DDC2 resampled by the decimation thread
    ASSERT_EQ(device.Channel().DDC2Mode, CChannel::Resampled);
    TestBlocks blocks(2, 128);
    CChannel& channel = device.Channel();
    channel.DDC1BlockSamples = 128;
    channel.FreeDDC1Blocks.Push(blocks[0]);
    channel.FreeDDC1Blocks.Push(blocks[1]);
    ASSERT_TRUE(device.AddActiveChannel(&channel));
    std::vector<std::vector<int32_t>> fed;
    for (int32_t i = 0; i < 3; ++i) {
        fed.push_back(PatternBlock(100 + i, 1000 * i));
        Feed(1, fed.back());
    }
    EXPECT_EQ(callback.Blocks.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        DDCBlock* ready = channel.ReadyDDC1Blocks.Pop();
        ASSERT_NE(ready, nullptr);
        EXPECT_EQ(ready->SampleCount, 100u + i);
        const auto expected = Converted(fed[i]);
        EXPECT_EQ(std::vector<float>(ready->Buffer, ready->Buffer + expected.size()), expected);
    }
    // The dropped block must leave no entry behind, not even an empty one.
    EXPECT_EQ(channel.ReadyDDC1Blocks.Pop(), nullptr);
}

TEST_F(Ddc1Fanout, TheSecondHardwareStreamFillsDdc2BlocksDirectly) {
    Start(19, 1000, 5000); // from type 19 DDC1 is on channel 0 and DDC2 on channel 1
    ASSERT_EQ(device.Channel().DDC2Mode, CChannel::SecondHardwareStream);
    using Sent = std::vector<std::pair<uint32_t, uint32_t>>;
    // Needs a list of at least two entries, which the ASSERT_GE on the frequencies ensures before
    // the first use.
    const auto lastTwo = [](const Sent& sent) { return Sent(sent.end() - 2, sent.end()); };
    // The start programs DDC2's channel at phase 0 and the DDC1 centre plus the DDC2 offset.
    ASSERT_GE(device.Log.Phases.size(), 2u);
    EXPECT_EQ(device.Log.Phases.end()[-2], std::make_pair(1u, 0.0));
    EXPECT_EQ(device.Log.Phases.back(), std::make_pair(0u, 0.0));
    ASSERT_GE(device.Log.Frequencies.size(), 2u);
    // 20000000 + 5000 gives DDC2's 20005000. The start programs channel 1 before channel 0; the
    // retune below goes the other way round.
    EXPECT_EQ(lastTwo(device.Log.Frequencies), (Sent{{1, 20005000}, {0, 20000000}}));
    // A live retune moves both channels.
    ASSERT_TRUE(device.SetDDC1Frequency(7000000));
    EXPECT_EQ(lastTwo(device.Log.Frequencies), (Sent{{0, 7000000}, {1, 7005000}}));
    TestBlocks blocks(4, 64);
    UseDdc2Blocks(blocks, 4, 64);
    auto ddc2 = PatternBlock(80, 3);
    Feed(1, ddc2);
    // Channel 1 carries DDC2 here, so its data must not show up as a DDC1 block.
    EXPECT_TRUE(callback.Blocks.empty());
    DDCBlock* ready = device.Channel().ReadyDDC2Blocks.Pop();
    ASSERT_NE(ready, nullptr);
    // 80 samples were fed into a block of 64, so 16 are cut off; the 128 floats compared below are
    // those 64 samples.
    EXPECT_EQ(ready->SampleCount, 64u);
    const auto expected = Converted(ddc2);
    EXPECT_EQ(std::vector<float>(ready->Buffer, ready->Buffer + 128),
              std::vector<float>(expected.begin(), expected.begin() + 128));

    auto ddc1 = PatternBlock(1000, 0);
    Feed(0, ddc1);
    ASSERT_EQ(callback.Blocks.size(), 1u);
    EXPECT_EQ(callback.Blocks[0].Bits, 32u);
}

// The transport's playback stream hands over float blocks of its own size: one longer than a
// DDC2 block is cut to it (the test's blocks are exactly that long, so an overrun shows under
// AddressSanitizer), and a shorter one keeps its length.
TEST_F(Ddc1Fanout, PlaybackFloatBlocksAreCutToTheDdc2BlockSize) {
    Start(0, 256);
    // One block serves both cases because it is pushed back after each. The second case thus also
    // shows that the count of 64 left by the first is replaced by 40.
    TestBlocks blocks(1, 64);
    UseDdc2Blocks(blocks, 1, 64);
    CChannel& channel = device.Channel();
    const std::pair<uint32_t, uint32_t> cases[] = {{1000, 64}, {40, 40}}; // fed, kept
    for (const auto& [samples, kept] : cases) {
        std::vector<float> fed = Converted(PatternBlock(samples, 7));
        device.OnStreamFloatData(fed.data(), samples);
        DDCBlock* ready = channel.ReadyDDC2Blocks.Pop();
        ASSERT_NE(ready, nullptr) << samples;
        EXPECT_EQ(ready->SampleCount, kept);
        EXPECT_EQ(std::vector<float>(ready->Buffer, ready->Buffer + 2 * kept),
                  std::vector<float>(fed.begin(), fed.begin() + 2 * kept));
        channel.FreeDDC2Blocks.Push(ready);
    }
    EXPECT_TRUE(callback.Blocks.empty());
}

TEST_F(Ddc1Fanout, SixteenBitTypesReachTheCallbackWithTheirBitsAndDdc2ScaledBy2ToMinus15) {
    Start(22, 512);
    std::vector<int16_t> block(1024);
    for (size_t i = 0; i < block.size(); ++i) {
        // Even components sit at negative full scale, odd ones run from 16385 up to 17407, which
        // still fits int16_t.
        block[i] = static_cast<int16_t>(i % 2 == 0 ? -32768 : 16384 + static_cast<int>(i));
    }
    // DDC2 resampled in software, as playback of a wideband type runs it.
    CChannel& channel = device.Channel();
    // Replaces the mode that the start chose, so that blocks go through the DDC1 queues, where the
    // test can pop them.
    channel.DDC2Mode = CChannel::Resampled;
    TestBlocks blocks(1, 512);
    channel.DDC1BlockSamples = 512;
    channel.FreeDDC1Blocks.Push(blocks[0]);
    ASSERT_TRUE(device.AddActiveChannel(&channel));
    // Called directly because Feed takes 32-bit samples. Channel 0 is DDC1's for this type.
    device.OnStreamData(0, block.data(), 512);
    ASSERT_EQ(callback.Blocks.size(), 1u);
    EXPECT_EQ(callback.Blocks[0].Buffer, block.data());
    EXPECT_EQ(callback.Blocks[0].Bits, 16u);
    EXPECT_EQ(callback.Blocks[0].Samples, 512u);
    DDCBlock* ready = channel.ReadyDDC1Blocks.Pop();
    ASSERT_NE(ready, nullptr);
    for (size_t i = 0; i < block.size(); ++i) {
        // The factor is 2^-15, a power of two, so the products are exact: -32768 gives -1.0 and
        // 16384 would give 0.5.
        ASSERT_EQ(ready->Buffer[i], block[i] * 3.0517578125e-05f) << i;
    }
}

} // namespace
