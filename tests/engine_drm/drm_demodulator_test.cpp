// Mode 18 of the demodulator with the stand-in decoder behind it: the decoder's input blocks,
// their headers, the signal they carry, the audio that comes back and the status of code 5.
#include <gtest/gtest.h>

#include <k317win32_test.h>

#include <complex>
#include <cstring>

#include "dsp/cpu_features.h"
#include "engine/demod/demodulator.h"
#include "engine/device/ddc2_mixer_table.h"
#include "tests/engine_drm/drm_sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;

// A channel with audio running that keeps each audio call.
class DrmChannel : public DemodulatorOwner {
public:
    DrmChannel(uint32_t rate, uint32_t blockSamples) : Rate(rate), BlockSamples(blockSamples) {
        Table.Build(rate);
    }
    uint32_t GetDDC2SampleRate() const override { return Rate; }
    const DDC2MixerTable* GetDDC2MixerTable() const override { return &Table; }
    bool IsAudioRunning() const override { return true; }
    uint32_t GetDDC2BlockSamples() const override { return BlockSamples; }
    void AudioOutput(const float* samples, uint32_t count) override {
        Calls.emplace_back(samples, samples + count);
    }
    void ReplanAudio() override {}

    const uint32_t Rate;
    const uint32_t BlockSamples;
    DDC2MixerTable Table;
    std::vector<std::vector<float>> Calls;
};

// The decoder's sandbox, a channel and its demodulator in mode 18.
struct DrmRig {
    DrmRig(uint32_t rate, uint32_t blockSamples, const std::string& script = "")
        : Sandbox(script), Channel(rate, blockSamples) {
        Demod.Attach(&Channel);
        Demod.Reinit(false);
        Demod.SetMode(DemodDrm);
    }

    // Blocks of a complex tone at `hz` from the centre, continuing from the last call.
    void FeedTone(double hz, double amplitude, int blocks) {
        std::vector<float> block(2 * size_t{Channel.BlockSamples});
        for (int b = 0; b < blocks; ++b) {
            for (uint32_t i = 0; i < Channel.BlockSamples; ++i, ++Clock) {
                const auto x = std::polar(amplitude, 2 * kPi * hz * Clock / Channel.Rate);
                block[2 * i] = static_cast<float>(x.real());
                block[2 * i + 1] = static_cast<float>(x.imag());
            }
            Demod.Process(block.data(), Channel.BlockSamples);
        }
    }
    // Feeds silence until the next audio call (at most `limit` blocks).
    void FeedUntilAudio(int limit = 20) {
        for (const size_t calls = Channel.Calls.size();
             Channel.Calls.size() == calls && limit-- > 0;) {
            FeedTone(0, 0, 1);
        }
    }

    DRMStatusW Status() const {
        DRMStatusW status;
        EXPECT_EQ(Demod.GetState(5, &status, sizeof status), 0u);
        return status;
    }

    DrmSandbox Sandbox;
    DrmChannel Channel;
    CDemodulator Demod;
    uint64_t Clock = 0;
};

// Block index, Restart, ParamA and ParamB as the decoder received them.
std::array<uint32_t, 4> Header(const DRMStatusW& status) {
    return {status.Words[0], status.Words[1], status.Words[2], status.Words[3]};
}

// Amplitude of the real sinusoid at hz in x, by correlation.
double ToneAmplitude(const std::vector<float>& x, double hz, double rate) {
    std::complex<double> sum;
    for (size_t i = 0; i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * std::polar(1.0, -2 * kPi * hz * i / rate);
    }
    return 2 * std::abs(sum) / x.size();
}

class DrmMode : public DrmProcessTest {
protected:
    static void SetUpTestSuite() {
        SelectDemodKernels(GetCpuFeatures());
        DrmProcessTest::SetUpTestSuite();
    }
};

// At fs 40,000 a block of 1000 samples makes 1200 at 48,000 Hz: the first input block leaves
// with the seventh DDC2 block, and each reply's 8192 echoed frames reach the audio stage.
TEST_F(DrmMode, InputBlocksOfTheDecoderCarryRestartOnceAndTheParameters) {
    DrmRig rig(40000, 1000);
    rig.FeedTone(0, 0, 6);
    EXPECT_TRUE(rig.Channel.Calls.empty());
    rig.FeedTone(0, 0, 1);
    ASSERT_EQ(rig.Channel.Calls.size(), 1u);
    EXPECT_EQ(rig.Channel.Calls[0].size(), kDrmBlockSamples);
    EXPECT_EQ(rig.Status().Valid, 1u);
    EXPECT_EQ(Header(rig.Status()), (std::array<uint32_t, 4>{0, 1, 1, 0}));

    const uint32_t a = 3, b = 2;
    ASSERT_EQ(rig.Demod.SetParam(4, &a, 4), 0u);
    ASSERT_EQ(rig.Demod.SetParam(5, &b, 4), 0u);
    rig.FeedUntilAudio();
    EXPECT_EQ(Header(rig.Status()), (std::array<uint32_t, 4>{1, 0, 3, 2}));

    rig.Demod.Reinit(false); // the parameters go back to 1 and 0
    rig.FeedUntilAudio();
    EXPECT_EQ(Header(rig.Status()), (std::array<uint32_t, 4>{2, 0, 1, 0}));

    ASSERT_TRUE(rig.Demod.SetMode(DemodAm));
    ASSERT_TRUE(rig.Demod.SetMode(DemodDrm)); // the same decoder, told to restart
    rig.FeedUntilAudio();
    EXPECT_EQ(Header(rig.Status()), (std::array<uint32_t, 4>{3, 1, 1, 0}));
}

// A tone 1000 Hz above the demodulator frequency reaches the decoder at 13 kHz, also from the
// low rates, where the band is first placed at 6 kHz and shifted up; the stand-in echoes its
// input, so the audio is that input.
TEST_F(DrmMode, TheDecoderGetsTheSignalCentredAt12kHz) {
    for (const uint32_t rate : {25000u, 32000u, 50000u, 80000u}) {
        SCOPED_TRACE(rate);
        DrmRig rig(rate, 2000);
        rig.FeedTone(1000, 0.5, static_cast<int>(4 * kDrmBlockSamples * rate / 48000 / 2000));
        ASSERT_GE(rig.Channel.Calls.size(), 3u);
        const std::vector<float>& audio = rig.Channel.Calls[2]; // the filters have settled
        const double expected = rate < 34000 ? 0.25 : 0.5;      // the sine shift halves the tone
        EXPECT_NEAR(ToneAmplitude(audio, 13000, 48000), expected, 0.02 * expected);
        for (const double other : {1000.0, 11000.0, 7000.0}) {
            EXPECT_LT(ToneAmplitude(audio, other, 48000), 0.01 * expected) << other << " Hz";
        }
    }
}

TEST_F(DrmMode, WithoutADecoderTheModeIsSilentAndCodeFiveReadsZeros) {
    DrmSandbox sandbox;
    k317test::RemoveResource(nullptr, 10, 211);
    DrmChannel channel(50000, 1000);
    CDemodulator demod;
    demod.Attach(&channel);
    demod.Reinit(false);
    ASSERT_TRUE(demod.SetMode(DemodDrm));
    std::vector<float> block(2000, 0.3f);
    for (int i = 0; i < 20; ++i) {
        demod.Process(block.data(), 1000);
    }
    EXPECT_TRUE(channel.Calls.empty());
    std::vector<unsigned char> status(kDrmStatusWSize, 0xAA);
    ASSERT_EQ(demod.GetState(5, status.data(), kDrmStatusWSize), 0u);
    EXPECT_EQ(std::count(status.begin(), status.end(), 0), static_cast<long>(kDrmStatusWSize));
    EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
}

// An error reply leaves the last status readable; a decoder that dies turns it to zeros, and
// the demodulator takes its blocks without waiting; destroying the demodulator ends the
// decoder and removes its program.
TEST_F(DrmMode, CodeFiveFollowsTheDecoderThroughErrorsAndDeath) {
    fs::path folder;
    {
        DrmRig rig(50000, 1000, "at 1 error 9\nat 3 die\n");
        folder = rig.Sandbox.ProgramFolder();
        rig.FeedUntilAudio();
        EXPECT_EQ(Header(rig.Status())[0], 0u);
        const size_t calls = rig.Channel.Calls.size();
        rig.FeedTone(0, 0, 9); // reply 1 at about 8 x 960 more samples
        EXPECT_EQ(rig.Channel.Calls.size(), calls) << "an error reply has no audio";
        EXPECT_EQ(rig.Status().Valid, 1u);
        EXPECT_EQ(Header(rig.Status())[0], 0u) << "the status before the error";
        rig.FeedUntilAudio();
        EXPECT_EQ(Header(rig.Status())[0], 2u);
        rig.FeedTone(0, 0, 30); // block 3 kills the decoder
        const DRMStatusW dead = rig.Status();
        const auto* bytes = reinterpret_cast<const unsigned char*>(&dead);
        EXPECT_EQ(std::count(bytes, bytes + sizeof dead, 0), static_cast<long>(kDrmStatusWSize));
        EXPECT_TRUE(fs::exists(folder));
    }
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
