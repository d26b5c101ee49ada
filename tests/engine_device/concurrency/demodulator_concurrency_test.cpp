// The demodulator operations against the running processing thread of the simulated receiver:
// mode and parameter changes and state reads are serialised with the chain (ThreadSanitizer
// checks the locking), and the chain delivers on after every change.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "engine/demod/demodulator.h"
#include "tests/engine_chain/chain_device.h"

namespace {

TEST(DemodulatorConcurrency, EveryChangeWhileTheChainRunsIsSerialisedWithIt) {
    ChainDevice device;
    ChainRecorder recorder;
    ASSERT_TRUE(device.Open(nullptr));
    ASSERT_TRUE(device.SetPower(TRUE));
    ASSERT_TRUE(device.SetCallback(&recorder));
    ASSERT_TRUE(device.SetDDC1(3));
    ASSERT_TRUE(device.StartDDC1(2500));
    ASSERT_TRUE(device.StartDDC2(1000));
    ASSERT_TRUE(device.StartAudio(256));
    const auto processedSamples = [&] {
        std::lock_guard<std::mutex> hold(recorder.Mutex);
        return recorder.Processed.size() / 2;
    };
    const auto audioSamples = [&] {
        std::lock_guard<std::mutex> hold(recorder.Mutex);
        return recorder.Audio[2].size();
    };

    // Each mode for two DDC2 blocks, with changes and reads going on all the while.
    std::vector<uint8_t> state(kDrmStatusWSize);
    const uint32_t stateSizes[] = {0, 4, 8, 8, 4, kDrmStatusWSize, 4, 4, 8};
    for (uint32_t mode : {0u, 2u, 4u, 5u, 8u, 13u, 14u, 18u, 1u}) {
        ASSERT_TRUE(device.SetDemodulatorMode(mode)) << mode;
        const size_t target = processedSamples() + 2000;
        for (uint32_t round = 0; processedSamples() < target; ++round) {
            uint32_t choice = 1 + round % 3;
            int32_t offset = static_cast<int32_t>(round % 2000) - 1000;
            std::array<uint32_t, 2> ranges = {1000 + round % 2000, 200};
            ASSERT_TRUE(device.SetDemodulatorParam(1, &choice, 4));
            ASSERT_TRUE(device.SetDemodulatorParam(2, ranges.data(), 8));
            ASSERT_TRUE(device.SetDemodulatorParam(3, &offset, 4));
            ASSERT_TRUE(device.SetDemodulatorParam(6, &choice, 4));
            ASSERT_TRUE(device.SetDemodulatorParam(7, &choice, 4));
            ASSERT_TRUE(device.GetDemodulatorParam(7, &choice, 4));
            for (uint32_t code = 1; code <= 8; ++code) {
                ASSERT_TRUE(device.GetDemodulatorState(code, state.data(), stateSizes[code]));
            }
            std::this_thread::yield();
        }
    }
    const size_t audio = audioSamples();
    EXPECT_TRUE(Eventually([&] { return audioSamples() >= audio + 1024; }));
    EXPECT_TRUE(device.StopDDC1());
}

} // namespace
