// DDC1 streaming from the simulated receiver's generator thread: start, restart and stop
// cycles, failures of the start, close and release while streaming, the stop order, and the
// operations that a callback must not run on its own receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/engine_device/test_device.h"

namespace {

// Counts DDC1 blocks and notes any that arrives after the test declared the stream stopped.
class CountingCallback : public QuietCallback {
public:
    // Atomic because the generator thread writes these while the test thread polls them.
    std::atomic<int> Blocks{0};
    std::atomic<uint32_t> LastSamples{0};
    std::atomic<bool> Stopped{false};
    // Never cleared, so a late block in one cycle still shows at the end of a test with several.
    std::atomic<bool> LateBlock{false};

    // Runs on the generator thread. The size is stored before the count rises, so a test that sees
    // the new count also sees a size at least as recent. OnBlock comes last, so a block is already
    // counted when an override holds it.
    void WINAPI DDC1StreamCallback(IK317Device* device, void*, uint32_t NumberOfSamples,
                                   uint32_t) override {
        if (Stopped) {
            LateBlock = true;
        }
        LastSamples = NumberOfSamples;
        ++Blocks;
        OnBlock(device);
    }

    // Counts from the moment of the call: with 7 blocks seen, a count of 2 waits for the ninth.
    bool SeesMoreBlocks(int count) {
        const int target = Blocks + count;
        return Eventually([&] { return Blocks >= target; });
    }

protected:
    virtual void OnBlock(IK317Device*) {}
};

class Ddc1Streaming : public ::testing::Test {
protected:
    // Type 16: a million samples per second, so 1000-sample blocks come every millisecond.
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        ASSERT_TRUE(device.SetPower(TRUE));
        ASSERT_TRUE(device.SetDDC1(16));
        ASSERT_TRUE(device.SetCallback(&callback));
    }
    // Stopped may be set only after StopDDC1 has returned; set earlier, it would mark blocks that
    // are still allowed as late.
    void StopAndCheckSilence() {
        ASSERT_TRUE(device.StopDDC1());
        callback.Stopped = true;
        EXPECT_FALSE(device.IsDDC1Running());
    }
    // Looks only at the fixture's own callback; a test that installs another one must check that
    // one itself.
    void TearDown() override { EXPECT_FALSE(callback.LateBlock); }

    // Members are destroyed in reverse order, so this must stay declared before device.
    CountingCallback callback; // outlives the device's stream
    TestDevice device;
};

TEST_F(Ddc1Streaming, StartStopCyclesDeliverBlocksOfTheRequestedSizeAndEndCleanly) {
    for (uint32_t cycle = 0; cycle < 8; ++cycle) {
        // The sizes go 500, 750, 1000 and round again, so each restart has a different size from
        // the cycle before.
        const uint32_t samples = 500 + 250 * (cycle % 3);
        // Cleared before the start, or the first blocks of this cycle would count as late.
        callback.Stopped = false;
        ASSERT_TRUE(device.StartDDC1(samples)) << cycle;
        ASSERT_TRUE(callback.SeesMoreBlocks(2)) << cycle;
        EXPECT_EQ(callback.LastSamples, samples);
        StopAndCheckSilence();
    }
    EXPECT_EQ(device.Log.StreamStarts, 8);
}

TEST_F(Ddc1Streaming, StartingAgainKeepsTheStreamForTheSameSizeAndRestartsForAnother) {
    ASSERT_TRUE(device.StartDDC1(1000));
    ASSERT_TRUE(callback.SeesMoreBlocks(1));
    ASSERT_TRUE(device.StartDDC1(1000));
    EXPECT_EQ(device.Log.StreamStarts, 1);
    ASSERT_TRUE(device.StartDDC1(400));
    EXPECT_EQ(device.Log.StreamStarts, 2);
    // The last size seen may still be 1000 from the old stream, so the test waits for the first
    // block of the new one.
    ASSERT_TRUE(Eventually([&] { return callback.LastSamples == 400; }));
    StopAndCheckSilence();
}

TEST_F(Ddc1Streaming, AFailedStartLeavesDdc1StoppedWithNothingRunning) {
    EXPECT_FALSE(device.StartDDC1(0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(device.SetPower(FALSE));
    EXPECT_FALSE(device.StartDDC1(1000));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(device.IsDDC1Running());
    // Neither refusal, for the zero size or for the missing power, got as far as starting the
    // stream.
    EXPECT_EQ(device.Log.StreamStarts, 0);

    ASSERT_TRUE(device.SetPower(TRUE));
    // Makes the simulated stream itself fail to run, so this start gets further than the two above
    // and has to undo its work: the stream is stopped again and the mixer table has no entries.
    device.Log.RunError = ERROR_GEN_FAILURE;
    EXPECT_FALSE(device.StartDDC1(1000));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    callback.Stopped = true;
    EXPECT_FALSE(device.IsDDC1Running());
    EXPECT_EQ(device.Log.Events.back(), "stop stream");
    EXPECT_EQ(device.MixerTable().Entries(), nullptr);
}

TEST_F(Ddc1Streaming, PowerOffStopsTheLaterStagesFirstThenTheStream) {
    ASSERT_TRUE(device.StartDDC1(1000));
    ASSERT_TRUE(callback.SeesMoreBlocks(1));
    // Drops the events of the set-up and the start, so that the list below holds the power-off
    // sequence alone.
    device.Log.Events.clear();
    ASSERT_TRUE(device.SetPower(FALSE));
    callback.Stopped = true;
    EXPECT_EQ(device.Log.Events,
              (std::vector<std::string>{"StopAudio while DDC1 runs", "StopDDC2 while DDC1 runs",
                                        "stop stream", "power off"}));
}

TEST_F(Ddc1Streaming, CloseWhileStreamingStopsEverythingAndTheReceiverOpensAgain) {
    ASSERT_TRUE(device.StartDDC1(1000));
    ASSERT_TRUE(callback.SeesMoreBlocks(2));
    ASSERT_TRUE(device.Close());
    callback.Stopped = true;
    EXPECT_TRUE(device.Log.Destroyed);
    EXPECT_FALSE(device.IsOpen());

    // SetCallback is not called again after reopening, so the blocks awaited below also show that
    // the registration survives Close.
    ASSERT_TRUE(device.Open(nullptr));
    ASSERT_TRUE(device.SetPower(TRUE));
    callback.Stopped = false;
    ASSERT_TRUE(device.StartDDC1(1000));
    ASSERT_TRUE(callback.SeesMoreBlocks(2));
    StopAndCheckSilence();
}

TEST(Ddc1StreamingLifetime, ReleaseToZeroWhileStreamingStopsPowersOffClosesAndFrees) {
    // The log lives outside the device because it is read after the last Release has freed the
    // device.
    TransportLog log;
    CountingCallback callback;
    auto* device = new TestDevice(&log);
    ASSERT_TRUE(device->Open(nullptr));
    ASSERT_TRUE(device->SetPower(TRUE));
    ASSERT_TRUE(device->SetCallback(&callback));
    ASSERT_TRUE(device->StartDDC1(512));
    ASSERT_TRUE(callback.SeesMoreBlocks(2));
    log.Events.clear();
    EXPECT_EQ(device->Release(), 0);
    callback.Stopped = true;
    EXPECT_EQ(log.Events,
              (std::vector<std::string>{"StopAudio while DDC1 runs", "StopDDC2 while DDC1 runs",
                                        "stop stream", "power off", "destroyed"}));
    // There is no fixture here, so the check that TearDown makes elsewhere is made by hand.
    EXPECT_FALSE(callback.LateBlock);
}

// From inside its own DDC1 callback the receiver refuses every operation that would join the
// callback's thread or wait for the callback, and the stream carries on.
class SelfStoppingCallback : public CountingCallback {
public:
    std::atomic<bool> Tried{false};
    // A plain vector filled on the generator thread. The test reads it only after seeing Tried,
    // which is set once the last entry is in.
    std::vector<std::pair<const char*, DWORD>> Refusals;

protected:
    void OnBlock(IK317Device* device) override {
        // One round of attempts is enough; later blocks only show that the stream still runs.
        if (Tried) {
            return;
        }
        Note("StopDDC1", device->StopDDC1());
        Note("SetPower", device->SetPower(FALSE));
        Note("Close", device->Close());
        Note("SetCallback", device->SetCallback(nullptr));
        // Release returns a count and not a success flag. A refused call leaves the count at 1,
        // which is turned into FALSE so that Note records the error code.
        const LONG count = device->Release();
        Note("Release", count == 1 ? FALSE : TRUE);
        Tried = true;
    }

private:
    void Note(const char* operation, BOOL result) {
        // GetLastError is evaluated before emplace_back runs, so growing the vector cannot disturb
        // the code.
        Refusals.emplace_back(operation, result ? 0u : GetLastError());
    }
};

TEST(Ddc1StreamingCallbacks, OwnStopPowerOffCloseAndReleaseAreRefusedWith170) {
    SelfStoppingCallback callback;
    auto* device = new TestDevice;
    ASSERT_TRUE(device->Open(nullptr));
    ASSERT_TRUE(device->SetPower(TRUE));
    ASSERT_TRUE(device->SetCallback(&callback));
    ASSERT_TRUE(device->StartDDC1(1000));
    ASSERT_TRUE(Eventually([&] { return callback.Tried.load(); }));
    ASSERT_TRUE(callback.SeesMoreBlocks(2));
    EXPECT_TRUE(device->IsDDC1Running());
    const std::vector<std::pair<const char*, DWORD>> expected = {{"StopDDC1", ERROR_BUSY},
                                                                 {"SetPower", ERROR_BUSY},
                                                                 {"Close", ERROR_BUSY},
                                                                 {"SetCallback", ERROR_BUSY},
                                                                 {"Release", ERROR_BUSY}};
    EXPECT_EQ(callback.Refusals.size(), expected.size());
    // Bounded by both sizes, so a missing entry fails the size check above without reading past
    // the end.
    for (size_t i = 0; i < expected.size() && i < callback.Refusals.size(); ++i) {
        EXPECT_STREQ(callback.Refusals[i].first, expected[i].first);
        EXPECT_EQ(callback.Refusals[i].second, expected[i].second) << expected[i].first;
    }
    // The refused Release took no reference away, so the same call from the test thread is the one
    // that reaches zero.
    EXPECT_EQ(device->Release(), 0);
}

// A callback that holds its block until the test lets it go.
class HoldingCallback : public CountingCallback {
public:
    std::atomic<bool> Inside{false};
    std::atomic<bool> LetGo{false};

protected:
    // Keeps the generator thread inside the callback until LetGo is set; after that, further
    // blocks pass straight through.
    void OnBlock(IK317Device*) override {
        Inside = true;
        while (!LetGo) {
            std::this_thread::yield();
        }
        Inside = false;
    }
};

TEST_F(Ddc1Streaming, SetCallbackReturnsOnlyOnceTheRunningCallbackHasReturned) {
    // A local that goes away before the fixture's device, so the device must have been moved to
    // another callback by the end of the test.
    HoldingCallback holding;
    ASSERT_TRUE(device.SetCallback(&holding));
    ASSERT_TRUE(device.StartDDC1(1000));
    ASSERT_TRUE(Eventually([&] { return holding.Inside.load(); }));
    std::atomic<bool> replaced{false};
    // SetCallback has to wait for the held block, so on the test thread it would never get to the
    // line that sets LetGo.
    std::thread setter([&] {
        device.SetCallback(&callback);
        replaced = true;
    });
    // Gives the setter time to enter SetCallback; replaced can be true here only if the call
    // returned while the block was still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(replaced);
    // Must come before the join, which would otherwise wait for a setter that is itself waiting
    // for this callback.
    holding.LetGo = true;
    setter.join();
    EXPECT_FALSE(holding.Inside);
    // From here on, a block delivered to the replaced callback is late.
    holding.Stopped = true;
    ASSERT_TRUE(callback.SeesMoreBlocks(2));
    StopAndCheckSilence();
    EXPECT_FALSE(holding.LateBlock);
}

} // namespace
