// DDC1 playback on the instrumented simulated receiver, paced by a counter that moves only when
// the test says: argument checks, block sizes and widths, the credit that releases blocks at
// the DDC1 rate, the application's last block, pause and resume, and how playback and live DDC1
// replace each other.
#include <gtest/gtest.h>

#include <k317win32_test.h>

#include "engine/device/ddc_type_table.h"
#include "tests/engine_periph/playback_source.h"

namespace {

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        ASSERT_TRUE(device.SetPower(TRUE));
        ASSERT_TRUE(device.SetCallback(&source));
    }
    void TearDown() override {
        EXPECT_TRUE(device.StopDDC1());
        source.Stopped = true;
        EXPECT_FALSE(source.Late);
    }

    // Type 0 (25,000 samples per second) in blocks of 64.
    void Start(uint32_t samples = kSamples, uint32_t bits = 0) {
        ASSERT_TRUE(device.StartDDC1Playback(samples, bits)) << GetLastError();
    }
    // Moves the counter on by the time that `blocks` blocks of 64 samples take at 25,000 per
    // second.
    void AdvanceBlocks(double blocks) {
        clock.advanceTicks(static_cast<LONGLONG>(blocks * kSamples * kFrequency / kRate));
    }
    uint32_t DDC1Bits() {
        DDCInfo info{};
        EXPECT_TRUE(device.GetDDC1(nullptr, &info));
        return info.BitsPerSample;
    }

    static constexpr uint32_t kSamples = 64;
    static constexpr double kRate = 25000.0;
    static constexpr double kFrequency = k317test::ManualClock::kFrequency;

    k317test::ManualClock clock;
    PlaybackSource source;
    TestDevice device;
};

TEST_F(Playback, RefusesAnUnpoweredReceiverAndBadArgumentsWithoutStoppingLiveDDC1) {
    ASSERT_TRUE(device.SetPower(FALSE));
    EXPECT_FALSE(device.StartDDC1Playback(64, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

    ASSERT_TRUE(device.SetPower(TRUE));
    ASSERT_TRUE(device.StartDDC1(1000));
    device.Log.Events.clear();
    const struct {
        uint32_t samples;
        uint32_t bits;
    } refused[] = {{64, 24}, {64, 8}, {64, 1}, {0xFFFFFFFF, 16}, {0xFFFFFFC1, 32}};
    for (const auto& r : refused) {
        EXPECT_FALSE(device.StartDDC1Playback(r.samples, r.bits)) << r.samples << " " << r.bits;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.samples << " " << r.bits;
    }
    EXPECT_TRUE(device.IsDDC1Running());
    EXPECT_TRUE(device.Log.Events.empty());
}

TEST_F(Playback, RoundsTheBlockSizeAndPlaysTheChosenWidthWithoutAHardwareStream) {
    const struct {
        uint32_t type;
        uint32_t samples;
        uint32_t bits;
        uint32_t expectedSamples;
        uint32_t expectedBits;
    } cases[] = {
        {0, 100, 0, 128, 32},   {0, 0, 0, 64, 32},     {0, 64, 16, 64, 16},
        {21, 1, 0, 64, 32},     {22, 65, 0, 128, 16},  {23, 100, 32, 128, 32},
        {24, 100, 0, 1024, 16}, {24, 0, 32, 1024, 32}, {32, 1025, 16, 2048, 16},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(device.StopDDC1());
        ASSERT_TRUE(device.SetDDC1(c.type));
        source.Requests = 0;
        source.Played = 0;
        Start(c.samples, c.bits);
        ASSERT_TRUE(source.Reaches(1, 3)) << c.type << " " << c.samples;
        EXPECT_EQ(source.RequestedSamples, c.expectedSamples) << c.type << " " << c.samples;
        EXPECT_EQ(source.RequestedBits, c.expectedBits) << c.type << " " << c.samples;
        EXPECT_EQ(source.PlayedSamples, c.expectedSamples) << c.type << " " << c.samples;
        EXPECT_EQ(source.PlayedBits, c.expectedBits) << c.type << " " << c.samples;
        EXPECT_EQ(DDC1Bits(), c.expectedBits) << c.type;
    }
    ASSERT_TRUE(device.StopDDC1());
    EXPECT_EQ(DDC1Bits(), 16u); // type 32's own width again
    EXPECT_EQ(device.Log.StreamStarts, 0);
}

TEST_F(Playback, TheCounterReleasesBlocksAtTheSampleRateInTheOrderSupplied) {
    Start();
    // The first block plays at once; two more are asked for ahead.
    ASSERT_TRUE(source.Reaches(1, 3));
    AdvanceBlocks(0.5);
    AdvanceBlocks(1.0);
    ASSERT_TRUE(source.Reaches(2, 4));
    // Credit for three blocks at once: played as the two buffers refill.
    AdvanceBlocks(3.0);
    ASSERT_TRUE(source.Reaches(5, 7));
    EXPECT_EQ(source.Blocks(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Playback, TheLastBlockStillPlaysAndTheReceiverStaysInPlaybackUntilStopped) {
    source.LastBlock = 1;
    Start();
    ASSERT_TRUE(source.Reaches(1, 1));
    AdvanceBlocks(5.5);
    EXPECT_FALSE(device.SetDDC1(0));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(device.IsDDC1Running());
    ASSERT_TRUE(device.StopDDC1());
    EXPECT_TRUE(device.SetDDC1(0));
    EXPECT_EQ(source.Requests, 1u);

    // A later last block: every block asked for is played, then nothing more is asked.
    source.Requests = 0;
    source.Played = 0;
    source.LastBlock = 3;
    Start();
    ASSERT_TRUE(source.Reaches(1, 3));
    AdvanceBlocks(1.5);
    ASSERT_TRUE(source.Reaches(2, 3));
    AdvanceBlocks(1.0);
    ASSERT_TRUE(source.Reaches(3, 3));
}

TEST_F(Playback, WithoutACallbackTheThreadEndsAndStopSucceeds) {
    ASSERT_TRUE(device.SetCallback(nullptr));
    Start();
    EXPECT_TRUE(device.IsDDC1Running());
    ASSERT_TRUE(device.StopDDC1());
    EXPECT_FALSE(device.IsDDC1Running());
    EXPECT_EQ(source.Requests, 0u);
}

TEST_F(Playback, APauseEarnsNoCreditAndResumingPlaysOnWithoutABurst) {
    // The fourth request pauses playback from the playback thread itself and lets ten seconds
    // pass: 3,906 blocks' worth.
    source.OnRequest = [this](IK317Device* d, uint32_t index) {
        if (index == 3) {
            EXPECT_TRUE(d->PauseDDC1Playback());
            clock.advanceMs(10000);
        }
    };
    Start();
    ASSERT_TRUE(source.Reaches(1, 3));
    AdvanceBlocks(1.5);
    ASSERT_TRUE(source.Reaches(2, 4));
    ASSERT_TRUE(device.ResumeDDC1Playback());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The counter creeps on until the next block plays; a burst would play every block asked
    // for and ask for more.
    ASSERT_TRUE(Eventually([&] {
        AdvanceBlocks(0.1);
        return source.Played >= 3;
    }));
    EXPECT_TRUE(source.Reaches(3, 5));
}

TEST_F(Playback, PauseAndResumeOutsidePlaybackChangeNothing) {
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(device.PauseDDC1Playback());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(device.ResumeDDC1Playback());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(device.PauseDDC1Playback());
    // A playback started afterwards is not paused.
    Start();
    ASSERT_TRUE(source.Reaches(1, 3));
    AdvanceBlocks(1.5);
    ASSERT_TRUE(source.Reaches(2, 4));
}

TEST_F(Playback, FrequencyAndPhaseAreStoredDuringPlaybackAndSentByTheNextLiveStart) {
    Start();
    device.Log.Frequencies.clear();
    device.Log.Phases.clear();
    ASSERT_TRUE(device.SetDDC1Frequency(30000000));
    ASSERT_TRUE(device.SetDDC1Phase(45.0));
    EXPECT_TRUE(device.Log.Frequencies.empty());
    EXPECT_TRUE(device.Log.Phases.empty());
    uint32_t hz = 0;
    ASSERT_TRUE(device.GetDDC1Frequency(&hz));
    EXPECT_EQ(hz, 30000000u);

    ASSERT_TRUE(device.StartDDC1(1000));
    EXPECT_EQ(device.Log.Frequencies.back(), (std::pair<uint32_t, uint32_t>{1, 30000000}));
    EXPECT_EQ(device.Log.Phases.back(), (std::pair<uint32_t, double>{1, 45.0}));
}

TEST_F(Playback, LiveDDC1AndPlaybackReplaceEachOther) {
    ASSERT_TRUE(device.StartDDC1(1000));
    Start();
    EXPECT_EQ(device.Log.Events.back(), "stop stream");
    // Live blocks may have come before; the playback's first block is numbered 1.
    ASSERT_TRUE(Eventually([&] {
        const std::vector<int32_t> blocks = source.Blocks();
        return source.Requests == 3 && !blocks.empty() && blocks.back() == 1;
    }));
    // Live DDC1 with the playback's block size still restarts: it is another source.
    ASSERT_TRUE(device.StartDDC1(kSamples));
    EXPECT_EQ(device.Log.StreamStarts, 2);
    EXPECT_EQ(DDC1Bits(), 32u);
    AdvanceBlocks(10.5);
    // The live stream's blocks come; the playback asks for nothing more.
    const uint32_t played = source.Played;
    ASSERT_TRUE(Eventually([&] { return source.Played >= played + 3; }));
    EXPECT_EQ(source.Requests, 3u);
}

} // namespace
