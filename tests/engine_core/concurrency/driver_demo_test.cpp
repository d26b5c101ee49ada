// The simulated receiver: block contents against the generator's definition (noise sequence,
// carrier amplitudes and placement, band edges, 16-bit packing), its stream lifecycle, the
// fixed answers of its operations and its transport-side playback.
#include "dsp/dsp_init.h"
#include "engine/device/ddc_type_table.h"
#include "engine/transport/demo_signal.h"
#include "engine/transport/driver_demo.h"
#include "tests/engine_core/demo_noise_model.h"
#include "tests/engine_core/recording_owner.h"
#include "tests/engine_core/test_support.h"

#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace {

constexpr double kTwoPi = 6.283185307179586;

class DriverDemoTest : public ::testing::Test {
protected:
    DriverDemoTest() : handlesBefore(k317test::OpenHandleCount()) {
        transport = new CDriverDemo(&owner);
        EXPECT_EQ(transport->Open(), 0u);
        EXPECT_TRUE(transport->ChangePower(TRUE));
    }
    ~DriverDemoTest() override {
        delete transport;
        EXPECT_EQ(k317test::OpenHandleCount(), handlesBefore) << "a handle was left open";
    }

    // The first block of a stream of `type` with `n` samples centred at `centre`, generated
    // from a known noise state; the stream is stopped again. On a loaded machine the stop may
    // come after further blocks: `blocksMade` counts every block the stream produced.
    std::vector<unsigned char> FirstBlock(uint32_t type, uint32_t n, uint32_t centre,
                                          uint32_t noiseState) {
        DemoNoiseState = noiseState;
        transport->SetDDCFrequency(1, centre);
        EXPECT_TRUE(transport->StartChannel(1, type, n));
        EXPECT_TRUE(owner.WaitForBlocks(1));
        EXPECT_TRUE(transport->StopChannel(1));
        auto blocks = owner.TakeBlocks();
        blocksMade = blocks.size();
        EXPECT_EQ(blocks[0].Channel, 1u);
        EXPECT_EQ(blocks[0].Count, n);
        return blocks[0].Bytes;
    }

    static std::vector<int32_t> AsInt32(const std::vector<unsigned char>& bytes) {
        std::vector<int32_t> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

    // Advances a noise model past the blocks after the first that the last stream produced.
    void SkipLaterBlocks(uint32_t& state, size_t componentsPerBlock) const {
        ModelDemoNoise(state, componentsPerBlock * (blocksMade - 1));
    }

    size_t handlesBefore;
    size_t blocksMade = 0;
    RecordingOwner owner;
    CDriverDemo* transport;
};

TEST_F(DriverDemoTest, OutsideEveryCarrierABlockIsExactlyTheNoise) {
    // Type 0 (bandwidth 20 kHz) centred at 20,011,001 Hz: the upper carrier lies 1 Hz below it.
    auto got = AsInt32(FirstBlock(0, 250, 20'011'001, 43605));
    uint32_t state = 43605;
    EXPECT_EQ(got, ModelDemoNoise(state, 500));
    SkipLaterBlocks(state, 500);
    EXPECT_EQ(DemoNoiseState, state); // the state carries on to the next block

    auto next = AsInt32(FirstBlock(0, 250, 20'011'001, state));
    EXPECT_EQ(next, ModelDemoNoise(state, 500));
}

TEST_F(DriverDemoTest, CentredAtTwentyMegahertzAllThreeCarriersAreAdded) {
    const uint32_t n = 400, rate = DDCTypeTable[10].SampleRate;
    auto got = AsInt32(FirstBlock(10, n, 20'000'000, 1));
    uint32_t state = 1;
    auto noise = ModelDemoNoise(state, 2 * n);
    // The middle carrier sits at 0 Hz: trunc(2^-6 * 2^31) on I. The outer ones (2^-8) at
    // -1 kHz and +1 kHz: their I parts add up, their Q parts cancel.
    const double omega = 1000 * kTwoPi / rate;
    for (uint32_t k = 0; k < n; ++k) {
        double i = noise[2 * k] + 33'554'432.0 + 2 * 8'388'608.0 * std::cos(omega * k);
        ASSERT_NEAR(got[2 * k], i, 2.0) << k;
        ASSERT_NEAR(got[2 * k + 1], noise[2 * k + 1], 2.0) << k;
    }
}

TEST_F(DriverDemoTest, CarrierOnTheLowerBandEdgeIsIncluded) {
    // Type 0 centred at 20,011,000 Hz: only the upper carrier, at -10 kHz, on the edge.
    const uint32_t n = 300;
    auto got = AsInt32(FirstBlock(0, n, 20'011'000, 99));
    uint32_t state = 99;
    auto noise = ModelDemoNoise(state, 2 * n);
    const double omega = -10'000 * kTwoPi / 25'000;
    for (uint32_t k = 0; k < n; ++k) {
        ASSERT_NEAR(got[2 * k], noise[2 * k] + 8'388'608.0 * std::cos(omega * k), 1.0) << k;
        ASSERT_NEAR(got[2 * k + 1], noise[2 * k + 1] + 8'388'608.0 * std::sin(omega * k), 1.0) << k;
    }
}

TEST_F(DriverDemoTest, SixteenBitTypesPackTheRoundedUpperHalves) {
    owner.BytesPerSample = 4; // 16-bit pairs
    const uint32_t n = 1003;  // not a whole number of groups of eight components
    auto bytes = FirstBlock(22, n, 40'000'000, 777);
    ASSERT_EQ(bytes.size(), size_t{n} * 4);
    std::vector<int16_t> got(2 * n);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    uint32_t state = 777;
    auto noise = ModelDemoNoise(state, 2 * n);
    int16_t low = 0, high = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k], (noise[k] >> 16) + ((noise[k] >> 15) & 1)) << k;
        low = std::min(low, got[k]);
        high = std::max(high, got[k]);
    }
    EXPECT_EQ(low, -4);
    EXPECT_EQ(high, 4);
}

TEST_F(DriverDemoTest, RetuningMovesTheCarriersWithoutAPhaseJump) {
    // Type 5 (80 kHz): the middle carrier at 0 Hz, then at -10 kHz after a retune of +10 kHz.
    const uint32_t n = 800;
    std::atomic<int> seen{0};
    owner.Hook = [&](uint32_t, void*, uint32_t) {
        if (++seen == 1)
            transport->SetDDCFrequency(1, 20'010'000); // takes effect at the next block
    };
    DemoNoiseState = 5;
    transport->SetDDCFrequency(1, 20'000'000);
    ASSERT_TRUE(transport->StartChannel(1, 5, n));
    ASSERT_TRUE(owner.WaitForBlocks(2));
    ASSERT_TRUE(transport->StopChannel(1));
    auto taken = owner.TakeBlocks();
    auto second = AsInt32(taken[1].Bytes);
    // The noise of block 2 follows block 1's; only the middle carrier (2^-6) is in the band of
    // 20,010,000 +- 32,000 besides the two outer ones, now at -11 kHz and -9 kHz.
    uint32_t state = 5;
    ModelDemoNoise(state, 2 * n);
    auto noise = ModelDemoNoise(state, 2 * n);
    const double rate = 80'000;
    for (uint32_t k = 0; k < n; ++k) {
        double i = noise[2 * k], q = noise[2 * k + 1];
        // Each carrier starts the block where the previous one left it: the middle one at
        // phase 0 (it was at 0 Hz), the outer ones after n samples at +-1 kHz.
        const double offsets[3] = {-11'000, -10'000, -9'000};
        const double starts[3] = {-1000 * kTwoPi * n / rate, 0.0, 1000 * kTwoPi * n / rate};
        const double amplitude[3] = {8'388'608.0, 33'554'432.0, 8'388'608.0};
        for (int c = 0; c < 3; ++c) {
            double theta = starts[c] + offsets[c] * kTwoPi * k / rate;
            i += amplitude[c] * std::cos(theta);
            q += amplitude[c] * std::sin(theta);
        }
        ASSERT_NEAR(second[2 * k], i, 4.0) << k;
        ASSERT_NEAR(second[2 * k + 1], q, 4.0) << k;
    }
}

TEST_F(DriverDemoTest, StopDuringTheWaitEndsTheStreamWithoutAnotherBlock) {
    // One block of one second at 25 kS/s: the first follows the start at once, the next would
    // come a second later.
    ASSERT_TRUE(transport->StartChannel(1, 0, 25'000));
    ASSERT_TRUE(owner.WaitForBlocks(1));
    EXPECT_EQ(transport->RunChannel(1), 0u); // changes nothing
    EXPECT_TRUE(transport->StopChannel(1));
    EXPECT_EQ(owner.BlockCount(), 1u);
    EXPECT_FALSE(transport->Stream(1).Running);
}

TEST_F(DriverDemoTest, StopFromInsideTheBlockEntryFailsInsteadOfJoiningItself) {
    std::atomic<int> calls{0};
    std::atomic<DWORD> stopError{0}, powerError{0};
    owner.Hook = [&](uint32_t channel, void*, uint32_t) {
        if (++calls != 1)
            return;
        stopError = transport->StopChannel(channel) ? 0 : GetLastError();
        powerError = transport->ChangePower(FALSE) ? 0 : GetLastError();
    };
    ASSERT_TRUE(transport->StartChannel(0, 19, 20'000));
    ASSERT_TRUE(owner.WaitForBlocks(1));
    EXPECT_EQ(stopError, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    EXPECT_EQ(powerError, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    EXPECT_TRUE(transport->IsPowered());
    EXPECT_TRUE(transport->StopChannel(0));
}

TEST_F(DriverDemoTest, TwoReceiversStreamAtOnceFromTheSharedNoise) {
    RecordingOwner otherOwner;
    CDriverDemo other(&otherOwner);
    other.Open();
    ASSERT_TRUE(other.ChangePower(TRUE));
    // One receiver's block carries on the noise where the other's left it.
    auto got = AsInt32(FirstBlock(0, 100, 45'000'000, 321));
    other.SetDDCFrequency(0, 45'000'000);
    ASSERT_TRUE(other.StartChannel(0, 0, 100));
    ASSERT_TRUE(otherOwner.WaitForBlocks(1));
    ASSERT_TRUE(other.StopChannel(0));
    uint32_t state = 321;
    EXPECT_EQ(got, ModelDemoNoise(state, 200));
    SkipLaterBlocks(state, 200);
    EXPECT_EQ(AsInt32(otherOwner.TakeBlocks()[0].Bytes), ModelDemoNoise(state, 200));

    ASSERT_TRUE(transport->StartChannel(1, 3, 250));
    ASSERT_TRUE(other.StartChannel(0, 20, 25'000));
    ASSERT_TRUE(owner.WaitForBlocks(5));
    ASSERT_TRUE(otherOwner.WaitForBlocks(5));
    EXPECT_TRUE(other.ChangePower(FALSE));
    EXPECT_TRUE(transport->ChangePower(FALSE));
}

TEST_F(DriverDemoTest, FixedAnswersOfTheSimulatedReceiver) {
    EXPECT_TRUE(transport->IsDemo());
    SetLastError(5);
    EXPECT_TRUE(transport->IsConnected());
    EXPECT_EQ(GetLastError(), 0u);
    float values[4] = {1, 2, 3, 4};
    EXPECT_TRUE(transport->GetCalibrationCurve(20'000'000, 1000, values, 3));
    EXPECT_EQ(values[0] + values[1] + values[2], 0.0f);
    EXPECT_EQ(values[3], 4.0f);
    EXPECT_FALSE(transport->GetCalibrationCurve(0, 0, nullptr, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(transport->SetInverted(7));
    EXPECT_TRUE(transport->IsUserInverted());
    EXPECT_TRUE(transport->SetZoneInverted(TRUE));
    EXPECT_TRUE(transport->IsZoneInverted());
    EXPECT_TRUE(transport->ChangeCoherentMode(0));
    EXPECT_FALSE(transport->ChangeCoherentMode(1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(transport->ChangeStatusMode(0));
    EXPECT_EQ(transport->GetCalibrationValue(20'000'000), 0.0f);
    EXPECT_EQ(transport->GetHandle(), nullptr);
    EXPECT_EQ(transport->IsADCBusy(), 0u);
    EXPECT_EQ(transport->ReadPipe(0, values, 4), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST_F(DriverDemoTest, PlaybackStreamMixesDownResamplesAndDeliversFloatBlocks) {
    DspLibraryInit();
    // Type 26 (10 MS/s) with 2000 samples: each block leaves 100 pairs after 1/20, so every
    // 20 blocks fill one output block of 2000 pairs.
    constexpr uint32_t kRate = 10'000'000, kPairs = 2000;
    ASSERT_TRUE(transport->ConfigurePlayback(26, kPairs));
    transport->SetPlaybackFrequency(50'000);
    ASSERT_EQ(transport->StartPlayback(), 0u);
    EXPECT_EQ(transport->StartPlayback(), static_cast<DWORD>(ERROR_BUSY));

    // A complex tone of amplitude 0.5 at the playback frequency comes out at 0 Hz. Retuned
    // while running, the mixer moves with the tone: 40 blocks make a whole number of turns at
    // either frequency, so both start their second part at phase 0.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<int16_t> block(2 * kPairs);
    double phase = 0.0;
    auto playTone = [&](double hz) {
        for (int b = 0; b < 40; ++b) {
            for (uint32_t k = 0; k < kPairs; ++k, phase += kTwoPi * hz / kRate) {
                block[2 * k] = static_cast<int16_t>(std::lround(16384 * std::cos(phase)));
                block[2 * k + 1] = static_cast<int16_t>(std::lround(16384 * std::sin(phase)));
            }
            ASSERT_TRUE(transport->QueuePlaybackBlock(block.data(), stop));
        }
    };
    playTone(50'000);
    ASSERT_TRUE(owner.WaitForFloatBlocks(2)); // every queued block has been played
    EXPECT_TRUE(transport->SetPlaybackFrequency(120'000));
    playTone(120'000);
    ASSERT_TRUE(owner.WaitForFloatBlocks(4));
    auto outputs = owner.TakeFloatBlocks();
    for (size_t b : {1u, 3u}) { // settled: the low-pass passes 0 Hz unchanged
        ASSERT_EQ(outputs[b].size(), 2 * size_t{kPairs});
        for (size_t k = 0; k < outputs[b].size(); k += 2) {
            ASSERT_NEAR(outputs[b][k], 0.5f, 1e-3) << b << "/" << k;
            ASSERT_NEAR(outputs[b][k + 1], 0.0f, 1e-3) << b << "/" << k;
        }
    }
    EXPECT_TRUE(transport->SetPlaybackFrequency(0x8000'0000)); // its negation does not fit
    EXPECT_TRUE(transport->EndPlayback());
    EXPECT_FALSE(transport->Playback().Running);
    CloseHandle(stop);
}

} // namespace
