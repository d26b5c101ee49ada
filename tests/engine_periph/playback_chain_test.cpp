// Recorded DDC1 data played back in real time through the whole receive chain: DDC2 made in
// software also for a wideband type, the IF chain, the demodulator and the audio stage; and
// the flat interface's adapter when the application has no playback function.
#include <gtest/gtest.h>

#include <k317win32_test.h>

#include <cmath>
#include <complex>

#include "api/device_object.h"
#include "engine/device/exact_sample_rate.h"
#include "tests/engine_chain/chain_device.h"
#include "tests/engine_core/test_support.h"

namespace {

// Whether a DDC2 thread has emptied its queue and waits for the next block.
bool Drained(HANDLE readyEvent) {
    return WaitForSingleObject(readyEvent, 0) == WAIT_TIMEOUT &&
           k317test::WaiterCount(readyEvent) == 1;
}

// Plays `blocks` blocks of a complex tone at `frequency` Hz with a quarter of 16-bit full
// scale. Each block is supplied only once the chain has taken the blocks before it, so that
// no block is dropped however slowly the DDC2 threads run.
class TonePlayer : public ChainRecorder {
public:
    TonePlayer(CDevice* device, uint32_t blocks, double frequency, double rate)
        : m_device(device), m_blocks(blocks), m_step(2.0 * M_PI * frequency / rate) {}

    BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device*, void* buffer, uint32_t samples,
                                           uint32_t bits) override {
        EXPECT_EQ(bits, 16u);
        EXPECT_TRUE(Eventually([&] { return Go.load(); }));
        EXPECT_TRUE(Eventually([&] { return ChainDrained(); }));
        auto* iq = static_cast<int16_t*>(buffer);
        for (uint32_t k = 0; k < samples; ++k, ++m_sample) {
            const double angle = m_step * static_cast<double>(m_sample);
            iq[2 * k] = static_cast<int16_t>(std::lround(8192.0 * std::cos(angle)));
            iq[2 * k + 1] = static_cast<int16_t>(std::lround(8192.0 * std::sin(angle)));
        }
        return ++m_supplied < m_blocks;
    }

    bool ChainDrained() {
        CChannel& channel = m_device->Channel();
        return Drained(channel.ReadyDDC1Blocks.GetEvent()) &&
               Drained(channel.ReadyDDC2Blocks.GetEvent());
    }

    std::atomic<bool> Go{false};

private:
    CDevice* m_device;
    uint32_t m_blocks;
    double m_step;
    uint64_t m_sample = 0;
    uint32_t m_supplied = 0;
};

// The amplitude of the component at `frequency` over the second half of a complex stream.
double ToneAmplitude(const std::vector<float>& iq, double frequency, double rate) {
    const size_t n = iq.size() / 2;
    std::complex<double> sum = 0.0;
    for (size_t k = n / 2; k < n; ++k) {
        const double angle = -2.0 * M_PI * frequency * static_cast<double>(k) / rate;
        sum += std::complex<double>(iq[2 * k], iq[2 * k + 1]) * std::polar(1.0, angle);
    }
    return std::abs(sum) / static_cast<double>(n - n / 2);
}

TEST(PlaybackChain, AWidebandRecordingRunsThroughSoftwareDDC2TheIfChainAndAudio) {
    constexpr uint32_t kType = 25; // 8,333,333 samples per second, 16-bit
    constexpr uint32_t kSamples = 8192;
    constexpr uint32_t kBlocks = 160;
    constexpr uint32_t kDdc2Block = 1000;
    const double rate = ExactSampleRate(8333333);

    ChainDevice device;
    TonePlayer player(&device, kBlocks, 25000.0, rate);
    ASSERT_TRUE(device.Open(nullptr));
    ASSERT_TRUE(device.SetPower(TRUE));
    ASSERT_TRUE(device.SetDDC1(kType));
    ASSERT_TRUE(device.SetCallback(&player));
    ASSERT_TRUE(device.SetDDC2Frequency(20000)); // the tone lands at +5 kHz in DDC2
    ASSERT_TRUE(device.SetDemodulatorMode(CChannel::UpperSideband));
    ASSERT_TRUE(device.StartDDC1Playback(kSamples, 0));
    ASSERT_TRUE(device.StartDDC2(kDdc2Block));
    ASSERT_TRUE(device.StartAudio(1024));
    EXPECT_EQ(device.Channel().DDC2Mode, CChannel::Resampled);
    EXPECT_EQ(device.Channel().Decimator.OutputRate(), 80000.0); // through both stages
    player.Go = true;

    const uint64_t total = uint64_t{kBlocks} * kSamples;
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> hold(player.Mutex);
        return player.Ddc1Samples == total;
    }));
    ASSERT_TRUE(Eventually([&] { return player.ChainDrained(); }));
    ASSERT_TRUE(device.StopDDC1());
    EXPECT_EQ(device.Log.StreamStarts, 0); // no hardware stream of either channel

    std::lock_guard<std::mutex> hold(player.Mutex);
    const double ddc2Expected = static_cast<double>(total) * 80000.0 / rate;
    const double ddc2Samples = static_cast<double>(player.Ddc2.size() / 2);
    EXPECT_LE(ddc2Samples, ddc2Expected);
    EXPECT_GT(ddc2Samples, ddc2Expected - kDdc2Block - 2);
    EXPECT_NEAR(ToneAmplitude(player.Ddc2, 5000.0, 80000.0), 0.25, 0.01);
    EXPECT_LT(ToneAmplitude(player.Ddc2, -5000.0, 80000.0), 0.002);

    const std::vector<float>& audio = player.Audio[0];
    const double audioExpected = ddc2Samples * 48000.0 / 80000.0;
    EXPECT_NEAR(static_cast<double>(audio.size()), audioExpected, 2 * 1024);
    EXPECT_NEAR(chain_test::ToneFrequency(audio, audio.size() / 2, 48000.0), 5000.0, 10.0);
}

TEST(PlaybackChain, WithoutAPlaybackFunctionTheAdapterPlaysOneSilentBlockAndEnds) {
    struct Seen {
        std::atomic<int> blocks{0};
        std::atomic<uint32_t> samples{0};
        std::atomic<uint32_t> bits{0};
        std::atomic<bool> silent{true};
    } seen;
    DeviceCallbacks callbacks{};
    callbacks.DDC1StreamCallback = [](void* buffer, uint32_t samples, uint32_t bits,
                                      DWORD_PTR context) {
        auto* s = reinterpret_cast<Seen*>(context);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (size_t i = 0; i < size_t{samples} * 2 * (bits / 8); ++i) {
            s->silent = s->silent && bytes[i] == 0;
        }
        s->samples = samples;
        s->bits = bits;
        ++s->blocks;
    };
    CDeviceObject device;
    ASSERT_TRUE(device.Open(nullptr));
    ASSERT_TRUE(device.SetPower(TRUE));
    device.SetCallbacks(&callbacks, reinterpret_cast<DWORD_PTR>(&seen));
    ASSERT_TRUE(device.StartDDC1Playback(64, 16));
    ASSERT_TRUE(Eventually([&] { return seen.blocks >= 1; }));
    EXPECT_TRUE(device.IsDDC1Running());
    ASSERT_TRUE(device.StopDDC1());
    EXPECT_EQ(seen.blocks, 1);
    EXPECT_EQ(seen.samples, 64u);
    EXPECT_EQ(seen.bits, 16u);
    EXPECT_TRUE(seen.silent);
}

} // namespace
