// A receiver on the instrumented simulated receiver with every operation of the receive chain
// real, a callback that records what the chain hands out, and a fixture that runs the chain
// on DDC2 blocks the test makes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "signals.h"
#include "tests/engine_device/test_device.h"

class ChainDevice : public CDevice {
public:
    ~ChainDevice() override { Close(); }

    TransportLog Log;

protected:
    CDriver* CreateTransport(const char*) override {
        auto* transport = new RecordingTransport(this, &Log);
        transport->Open();
        return transport;
    }
};

// Appends every buffer the chain hands out; OnAudio runs after each audio block is recorded.
class ChainRecorder : public QuietCallback {
public:
    void WINAPI DDC1StreamCallback(IK317Device*, void*, uint32_t n, uint32_t) override {
        std::lock_guard<std::mutex> hold(Mutex);
        Ddc1Samples += n;
    }
    void WINAPI DDC2StreamCallback(IK317Device*, float* buffer, uint32_t n) override {
        std::lock_guard<std::mutex> hold(Mutex);
        Ddc2.insert(Ddc2.end(), buffer, buffer + 2 * size_t{n});
        if (OnDdc2) {
            OnDdc2();
        }
    }
    void WINAPI DDC2PreprocessedStreamCallback(IK317Device*, float* buffer, uint32_t n, float peak,
                                               float rms) override {
        std::lock_guard<std::mutex> hold(Mutex);
        Processed.insert(Processed.end(), buffer, buffer + 2 * size_t{n});
        Peak = peak;
        Rms = rms;
    }
    void WINAPI AudioStreamCallback(IK317Device*, uint32_t type, float* buffer,
                                    uint32_t n) override {
        {
            std::lock_guard<std::mutex> hold(Mutex);
            Audio[type].insert(Audio[type].end(), buffer, buffer + n);
            AudioBlocks.push_back(n);
        }
        if (OnAudio) {
            OnAudio(type);
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(Mutex);
        Ddc2.clear();
        Processed.clear();
        for (auto& a : Audio) {
            a.clear();
        }
        AudioBlocks.clear();
    }

    std::mutex Mutex;
    uint64_t Ddc1Samples = 0;
    std::vector<float> Ddc2;
    std::vector<float> Processed;
    std::vector<float> Audio[3];
    std::vector<uint32_t> AudioBlocks;
    float Peak = 0.0f;
    float Rms = 0.0f;
    std::function<void(uint32_t)> OnAudio;
    std::function<void()> OnDdc2;
};

// The chain of a receiver's channel without streams: DDC2 blocks go straight to
// ProcessDDC2Block.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        ASSERT_TRUE(device.SetCallback(&recorder));
    }
    void TearDown() override { EXPECT_TRUE(device.StopDDC2()); }

    // DDC2 for DDC1 type `type` in blocks of m, and audio in blocks of audioBlock (0: none).
    void Start(uint32_t type, uint32_t m = 1000, uint32_t audioBlock = 1024) {
        ASSERT_TRUE(device.SetDDC1(type));
        ASSERT_TRUE(device.StartDDC2Unthreaded(4096, m));
        if (audioBlock != 0) {
            ASSERT_TRUE(device.StartAudio(audioBlock));
        }
    }
    uint32_t Rate() { return device.DDC2Info().SampleRate; }

    void SetMode(uint32_t mode) { ASSERT_TRUE(device.SetDemodulatorMode(mode)); }
    template <typename T>
    void SetParam(uint32_t code, T value) {
        ASSERT_TRUE(device.SetDemodulatorParam(code, &value, sizeof value));
    }
    template <typename T>
    T State(uint32_t code) {
        T value{};
        EXPECT_TRUE(device.GetDemodulatorState(code, &value, sizeof value));
        return value;
    }

    // `seconds` of a complex tone of magnitude a at DDC2 offset f, in blocks of n.
    void FeedTone(double seconds, double f, double a = 0.5, uint32_t n = 1000) {
        Feed(chain_test::ComplexTone(static_cast<uint32_t>(seconds * Rate()), f, Rate(), a), n);
    }
    void Feed(std::vector<float> x, uint32_t n) {
        const size_t samples = x.size() / 2;
        for (size_t k = 0; k < samples; k += n) {
            const uint32_t len = static_cast<uint32_t>(std::min<size_t>(n, samples - k));
            device.ProcessDDC2Block(&device.Channel(), x.data() + 2 * k, len);
        }
    }

    ChainDevice device;
    ChainRecorder recorder;
};

// The magnitude of a complex tone from its RMS over the second half of a stream.
inline double TailMagnitude(const std::vector<float>& x) {
    return chain_test::Rms(x, x.size() / 2) * std::sqrt(2.0);
}
