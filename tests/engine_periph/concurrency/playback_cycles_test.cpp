// DDC1 playback in real time with the whole chain behind it: start, pause, resume and stop
// cycles, the stop order of the stages, power-off, close and release during playback, the
// operations that a callback must not run on its own receiver, and pause and resume from two
// threads at once.
#include <gtest/gtest.h>

#include <k317win32_test.h>

#include <thread>

#include "tests/engine_chain/chain_device.h"
#include "tests/engine_periph/playback_source.h"

namespace {

// Notes any DDC2 or audio block that comes after the test declared playback stopped.
class ChainSource : public PlaybackSource {
public:
    void WINAPI DDC2StreamCallback(IK317Device*, float*, uint32_t) override {
        Late = Late || Stopped;
        ++Ddc2Blocks;
    }
    void WINAPI AudioStreamCallback(IK317Device*, uint32_t, float*, uint32_t) override {
        Late = Late || Stopped;
        ++AudioBlocks;
    }
    std::atomic<int> Ddc2Blocks{0};
    std::atomic<int> AudioBlocks{0};
};

// Records the stages' stops as StopDDC1 runs them through the interface.
class StopOrderDevice : public ChainDevice {
public:
    BOOL WINAPI StopAudio() override {
        Stops.push_back(Channel().AudioRunning ? "audio" : "audio (stopped)");
        return ChainDevice::StopAudio();
    }
    BOOL WINAPI StopDDC2() override {
        const bool running = Channel().DDC2Running != 0;
        const BOOL stopped = ChainDevice::StopDDC2();
        Stops.push_back(std::string(running ? "ddc2" : "ddc2 (stopped)") +
                        (IsDDC1Running() ? " before ddc1" : ""));
        return stopped;
    }
    std::vector<std::string> Stops;
};

class PlaybackCycles : public ::testing::Test {
protected:
    // Type 16: a million samples per second, so 1024-sample blocks come about every
    // millisecond; DDC2 resampled to 80,000.
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        ASSERT_TRUE(device.SetPower(TRUE));
        ASSERT_TRUE(device.SetDDC1(16));
        ASSERT_TRUE(device.SetCallback(&source));
    }
    void TearDown() override { EXPECT_FALSE(source.Late); }

    void StartAll() {
        ASSERT_TRUE(device.StartDDC1Playback(1024, 0));
        ASSERT_TRUE(device.StartDDC2(800));
        ASSERT_TRUE(device.StartAudio(1024));
    }
    bool MorePlayed(uint32_t count) {
        const uint32_t target = source.Played + count;
        return Eventually([&] { return source.Played >= target; });
    }
    void StopAndExpectSilence() {
        ASSERT_TRUE(device.StopDDC1());
        source.Stopped = true;
        EXPECT_FALSE(device.IsDDC1Running());
        EXPECT_EQ(device.Channel().DDC2Running, 0);
        EXPECT_EQ(device.Channel().AudioRunning, 0u);
    }

    ChainSource source; // outlives the device's threads
    StopOrderDevice device;
};

TEST_F(PlaybackCycles, StartPauseResumeStopCyclesPlayThroughTheChainAndEndCleanly) {
    const size_t handles = k317test::OpenHandleCount();
    for (int cycle = 0; cycle < 6; ++cycle) {
        source.Stopped = false;
        const int audioBefore = source.AudioBlocks;
        StartAll();
        ASSERT_TRUE(MorePlayed(20)) << cycle;
        ASSERT_TRUE(device.PauseDDC1Playback());
        ASSERT_TRUE(device.ResumeDDC1Playback());
        ASSERT_TRUE(MorePlayed(20)) << cycle;
        ASSERT_TRUE(Eventually([&] { return source.AudioBlocks > audioBefore; })) << cycle;
        if (cycle % 2 == 1) {
            ASSERT_TRUE(device.PauseDDC1Playback()); // stopping a paused playback
        }
        StopAndExpectSilence();
    }
    EXPECT_GT(source.Ddc2Blocks, 0);
    EXPECT_EQ(device.Log.StreamStarts, 0);
    EXPECT_EQ(k317test::OpenHandleCount(), handles); // threads and events all closed
}

TEST_F(PlaybackCycles, StopStopsAudioThenDDC2ThenThePlaybackThread) {
    StartAll();
    ASSERT_TRUE(MorePlayed(5));
    StopAndExpectSilence();
    EXPECT_EQ(device.Stops, (std::vector<std::string>{"audio", "ddc2 before ddc1"}));
}

TEST_F(PlaybackCycles, PowerOffCloseAndReleaseEndAPlaybackThatRuns) {
    StartAll();
    ASSERT_TRUE(MorePlayed(5));
    ASSERT_TRUE(device.SetPower(FALSE));
    source.Stopped = true;
    EXPECT_FALSE(device.IsDDC1Running());

    source.Stopped = false;
    ASSERT_TRUE(device.SetPower(TRUE));
    StartAll();
    ASSERT_TRUE(MorePlayed(5));
    ASSERT_TRUE(device.Close());
    source.Stopped = true;

    ChainSource other;
    auto* released = new ChainDevice;
    ASSERT_TRUE(released->Open(nullptr));
    ASSERT_TRUE(released->SetPower(TRUE));
    ASSERT_TRUE(released->SetCallback(&other));
    ASSERT_TRUE(released->StartDDC1Playback(1024, 0));
    ASSERT_TRUE(released->StartDDC2(800));
    ASSERT_TRUE(Eventually([&] { return other.Ddc2Blocks > 2; }));
    EXPECT_EQ(released->Release(), 0);
    other.Stopped = true;
    EXPECT_FALSE(other.Late);
}

TEST_F(PlaybackCycles, TheRequestCallbackCannotStopPowerOffCloseOrRestartItsReceiver) {
    struct Refusal {
        const char* name;
        BOOL (*call)(IK317Device*);
    };
    static const Refusal refusals[] = {
        {"StopDDC1", [](IK317Device* d) { return d->StopDDC1(); }},
        {"SetPower", [](IK317Device* d) { return d->SetPower(FALSE); }},
        {"Close", [](IK317Device* d) { return d->Close(); }},
        {"StartDDC1Playback", [](IK317Device* d) { return d->StartDDC1Playback(1024, 0); }},
        {"StartDDC1", [](IK317Device* d) { return d->StartDDC1(1024); }},
    };
    std::atomic<int> refused{0};
    source.OnRequest = [&](IK317Device* d, uint32_t index) {
        if (index < std::size(refusals)) {
            const Refusal& r = refusals[index];
            const bool ok = !r.call(d) && GetLastError() == ERROR_BUSY;
            EXPECT_TRUE(ok) << r.name;
            refused += ok;
        }
    };
    ASSERT_TRUE(device.StartDDC1Playback(1024, 0));
    ASSERT_TRUE(Eventually([&] { return source.Requests > std::size(refusals); }));
    EXPECT_EQ(refused, static_cast<int>(std::size(refusals)));
    EXPECT_TRUE(device.IsDDC1Running());
    StopAndExpectSilence();
}

TEST_F(PlaybackCycles, PauseAndResumeFromTwoThreadsLeaveAConsistentPause) {
    StartAll();
    ASSERT_TRUE(MorePlayed(5));
    auto toggle = [&](bool pauseFirst) {
        for (int i = 0; i < 2000; ++i) {
            (i % 2 == 0) == pauseFirst ? device.PauseDDC1Playback() : device.ResumeDDC1Playback();
        }
    };
    std::thread a(toggle, true);
    std::thread b(toggle, false);
    a.join();
    b.join();
    ASSERT_TRUE(device.ResumeDDC1Playback());
    ASSERT_TRUE(MorePlayed(10));
    ASSERT_TRUE(device.PauseDDC1Playback());
    // Paused: a block being played or asked for may finish, then nothing more comes, where a
    // running playback would bring some thirty blocks.
    const uint32_t requests = source.Requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_LE(source.Requests, requests + 2);
    StopAndExpectSilence();
}

} // namespace
