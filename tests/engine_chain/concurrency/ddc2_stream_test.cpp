// DDC2 streaming with its threads: start and stop in every mode, restarts, a failing start,
// the operations a callback may and may not run, and the whole chain from the simulated
// receiver's generator.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/demod/demodulator.h"
#include <k317win32_test.h>

#include "tests/engine_chain/chain_device.h"

namespace {

// Hands raw hardware blocks to a receiver from the test thread, or lets the simulated generator
// run, and waits until the receiver's own threads have delivered results to the recorder. The
// stages build on one another: DDC1, then DDC2, then audio, and starting one without the stage
// below it fails with ERROR_NOT_READY. Stopping a lower stage also ends those above it. The
// receiver's threads fill the recorder while the test reads it, so its contents are read under its
// mutex.
class Ddc2Stream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        ASSERT_TRUE(device.SetPower(TRUE));
        ASSERT_TRUE(device.SetCallback(&recorder));
    }
    // The recorder is declared after the device and so is destroyed before it; the streams have to
    // end here, while it still exists. A second stop must succeed, because a test may have stopped
    // DDC1 already.
    void TearDown() override { EXPECT_TRUE(device.StopDDC1()); }

    // DDC1 of `type` without the generator thread: the test hands the blocks over.
    void StartManual(uint32_t type, uint32_t ddc1Block = 2000) {
        device.Log.Manual = true;
        ASSERT_TRUE(device.SetDDC1(type));
        ASSERT_TRUE(device.StartDDC1(ddc1Block));
    }
    // One block of hardware channel `hardwareChannel`, a counting pattern.
    void Feed(uint32_t hardwareChannel, uint32_t n) {
        std::vector<int32_t> block(2 * size_t{n});
        for (size_t i = 0; i < block.size(); ++i) {
            // The counter sits in the upper 16 bits. A block of 2000 samples ends at 3999 << 16 =
            // 262,078,464, which fits int32_t; an index of 32768, reached with n above 16384,
            // would not.
            block[i] = static_cast<int32_t>(i) << 16;
        }
        device.OnStreamData(hardwareChannel, block.data(), n);
    }
    size_t Ddc2Samples() {
        std::lock_guard<std::mutex> hold(recorder.Mutex);
        return recorder.Ddc2.size() / 2;
    }
    size_t AudioSamples() {
        std::lock_guard<std::mutex> hold(recorder.Mutex);
        return recorder.Audio[0].size();
    }

    ChainDevice device;
    ChainRecorder recorder;
};

TEST_F(Ddc2Stream, NeedsDdc1AndAUsableBlockSize) {
    EXPECT_FALSE(device.StartDDC2(1000));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_TRUE(device.StopDDC2());
    StartManual(3);
    // At 8 bytes for a complex float sample, 0x20000000 samples come to 2^32 bytes, which is 0 in
    // 32-bit arithmetic.
    for (uint32_t m : {0u, 0x20000000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(device.StartDDC2(m)) << m;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << m;
    }
    EXPECT_FALSE(device.Channel().DDC2Running);
}

TEST_F(Ddc2Stream, EachModeRunsItsThreadsAndDeliversBlocks) {
    const struct {
        uint32_t type;
        uint32_t mode;
        uint32_t hardwareChannel; // that carries DDC2's input
    } cases[] = {{3, CChannel::SameRate, 1},
                 {9, CChannel::Resampled, 1},
                 {20, CChannel::SecondHardwareStream, 1}};
    for (const auto& c : cases) {
        StartManual(c.type);
        ASSERT_TRUE(device.StartDDC2(500)) << c.type;
        CChannel& channel = device.Channel();
        EXPECT_EQ(channel.DDC2Mode, c.mode) << c.type;
        EXPECT_NE(channel.ProcessingThread, nullptr);
        EXPECT_EQ(channel.DecimationThread != nullptr, c.mode == CChannel::Resampled) << c.type;
        recorder.Clear();
        // Mode 2 takes blocks of the DDC2 size from channel 1; the others DDC1 blocks.
        for (int i = 0; i < 10; ++i) {
            Feed(c.hardwareChannel, c.mode == CChannel::SecondHardwareStream ? 500 : 2000);
            // The bound grows by 400 samples a round, less than one DDC2 block of 500, so it also
            // suits a mode that passes on fewer samples than it takes. Round 10 asks for 4000,
            // against 5000 fed in mode 2.
            ASSERT_TRUE(Eventually([&] { return Ddc2Samples() >= (i + 1) * size_t{400}; }))
                << c.type;
        }
        // Stopping DDC1 alone has to end the DDC2 threads and free the buffers, which also lets
        // the next case set another type.
        ASSERT_TRUE(device.StopDDC1());
        EXPECT_EQ(channel.ProcessingThread, nullptr);
        EXPECT_EQ(channel.DecimationThread, nullptr);
        EXPECT_TRUE(channel.NoiseBlankerBuffer.Empty());
    }
}

TEST_F(Ddc2Stream, SameBlockSizeKeepsTheStreamAnotherRestartsIt) {
    StartManual(3);
    ASSERT_TRUE(device.StartDDC2(500));
    const HANDLE thread = device.Channel().ProcessingThread;
    ASSERT_TRUE(device.StartDDC2(500));
    EXPECT_EQ(device.Channel().ProcessingThread, thread);
    ASSERT_TRUE(device.StartAudio(1024));
    ASSERT_TRUE(device.StartDDC2(700));
    EXPECT_EQ(device.Channel().DDC2SamplesPerBuffer, 700u);
    // The restart stopped audio first.
    EXPECT_FALSE(device.Channel().AudioRunning);
    ASSERT_TRUE(device.StartAudio(1024));
    ASSERT_TRUE(device.StopDDC2());
    EXPECT_FALSE(device.Channel().AudioRunning);
    EXPECT_FALSE(device.StartAudio(1024));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_TRUE(device.StopDDC2());
}

// The mixer table is DDC1's while DDC1 runs: the demodulator of a later DDC2 start reads it.
TEST_F(Ddc2Stream, StoppingDdc2LeavesTheMixerTableOfTheRunningDdc1) {
    StartManual(3);
    ASSERT_TRUE(device.StartDDC2(500));
    ASSERT_TRUE(device.StopDDC2());
    EXPECT_NE(device.MixerTable().Entries(), nullptr);
}

TEST_F(Ddc2Stream, AFailingStartLeavesNothingBehind) {
    StartManual(20);
    // Counted after DDC1 has started, so that its handles belong to the baseline and a difference
    // can come from the DDC2 start alone.
    const size_t handles = k317test::OpenHandleCount();
    device.Log.RunError = ERROR_GEN_FAILURE; // the second hardware stream's run fails
    EXPECT_FALSE(device.StartDDC2(500));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    CChannel& channel = device.Channel();
    EXPECT_FALSE(channel.DDC2Running);
    EXPECT_EQ(channel.ProcessingThread, nullptr);
    EXPECT_EQ(channel.DDC2StopEvent, nullptr);
    EXPECT_TRUE(channel.NoiseBlankerBuffer.Empty());
    for (const PageBuffer& buffer : channel.DDC2BlockBuffers) {
        EXPECT_TRUE(buffer.Empty());
    }
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    device.Log.RunError = ERROR_SUCCESS;
    // The retry shows that the failed start left no state that blocks a later one.
    EXPECT_TRUE(device.StartDDC2(500));
}

TEST_F(Ddc2Stream, CallbacksCannotStopDdc2AndAnAudioStopWaitsForTheBlock) {
    StartManual(3);
    ASSERT_TRUE(device.StartDDC2(1000));
    ASSERT_TRUE(device.StartAudio(64));
    // -1 means "not called yet" and differs from both FALSE and TRUE. The values are atomic
    // because the callbacks set them on a receiver thread.
    std::atomic<int> stopDdc2Result{-1};
    std::atomic<DWORD> stopDdc2Error{0};
    std::atomic<int> restartResult{-1};
    std::atomic<DWORD> restartError{0};
    std::atomic<int> audioBlocksAfterStop{0};
    std::atomic<bool> stopped{false};
    recorder.OnDdc2 = [&] {
        if (stopDdc2Result < 0) {
            stopDdc2Result = device.StopDDC2();
            // The last error is kept per thread, so it has to be fetched here, inside the
            // callback; the test thread would read its own.
            stopDdc2Error = GetLastError();
        }
    };
    recorder.OnAudio = [&](uint32_t type) {
        if (stopped) {
            ++audioBlocksAfterStop;
            return;
        }
        if (type == 0) {
            restartResult = device.StartAudio(128); // would replace the buffers in use
            restartError = GetLastError();
            // The size already in use keeps the running stream, so this call is allowed even from
            // the callback.
            EXPECT_TRUE(device.StartAudio(64));
        } else if (type == 1) {
            // Stops in the middle of a block: after this the type 2 callback of the same block
            // must not come, which audioBlocksAfterStop checks.
            EXPECT_TRUE(device.StopAudio());
            stopped = true;
        }
    };
    for (size_t i = 1; i <= 3; ++i) {
        Feed(1, 2000);
        // Type 3 passes samples on one for one, so 2000 fed samples give two DDC2 blocks of 1000.
        // DDC2 has to go on delivering after the callback stopped audio.
        ASSERT_TRUE(Eventually([&] { return Ddc2Samples() >= 2000 * i; }));
    }
    EXPECT_EQ(stopDdc2Result, FALSE);
    EXPECT_EQ(stopDdc2Error, ERROR_BUSY);
    EXPECT_EQ(restartResult, FALSE);
    EXPECT_EQ(restartError, ERROR_BUSY);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(audioBlocksAfterStop, 0);
    EXPECT_FALSE(device.Channel().AudioRunning);
    // The callbacks hold references to this test's locals, which are gone by the time TearDown
    // stops the streams.
    recorder.OnAudio = nullptr;
    recorder.OnDdc2 = nullptr;
    ASSERT_TRUE(device.StartAudio(64));
    Feed(1, 2000);
    EXPECT_TRUE(Eventually([&] { return AudioSamples() >= 64; }));
}

// The simulated receiver's 20 MHz carrier, demodulated as CW, in real time.
TEST_F(Ddc2Stream, SimulatedReceiverCarrierBecomesTheCwTone) {
    for (uint32_t type : {0u, 20u}) {
        ASSERT_TRUE(device.SetDDC1(type));
        ASSERT_TRUE(device.StartDDC1(type == 0 ? 1250 : 100000));
        ASSERT_TRUE(device.StartDDC2(1000));
        ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(500));
        ASSERT_TRUE(device.SetDemodulatorMode(DemodCw));
        recorder.Clear();
        ASSERT_TRUE(device.StartAudio(1024));
        // 24000 samples are half a second of audio at 48 kHz.
        ASSERT_TRUE(Eventually([&] { return AudioSamples() >= 24000; })) << type;
        // Stops before taking the mutex: a callback waiting for the recorder would otherwise hold
        // up the stop.
        ASSERT_TRUE(device.StopDDC1());
        std::lock_guard<std::mutex> hold(recorder.Mutex);
        EXPECT_NEAR(chain_test::ToneFrequency(recorder.Audio[0], 9600, 48000.0), 800.0, 2.0)
            << type;
    }
}

} // namespace
