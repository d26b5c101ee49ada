// The audio stage: block sizes, resampling to 48,000 Hz, the three callbacks with gain, filter
// or delay, mute and volume.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/device/audio_stage.h"
#include "signals.h"

namespace {

// Feeds synthetic tones into an audio stage and checks the blocks it hands to a sink that copies
// them. The helpers plan the resampler, allocate the buffers, mark the stage as running and then
// slice the input into calls. The sink keeps blocks of all three types in arrival order, and the
// tests join the blocks of one type back into a stream. Type 0 shows resampling and gain, type 1
// adds the filter or its matching delay, and type 2 adds volume and mute. Samples that do not fill
// a block stay in the stage, so totals count AudioBlockFill too.
struct Recorded {
    uint32_t Type;
    std::vector<float> Samples;
};

class RecordingSink : public IAudioBlockSink {
public:
    void DeliverAudioBlock(uint32_t type, float* block, uint32_t n) override {
        // Copied before the hook runs, so a block is on record even when the hook stops the stage.
        Blocks.push_back({type, std::vector<float>(block, block + n)});
        if (OnBlock) {
            OnBlock(type);
        }
    }
    // The samples of every block of one type, in order.
    std::vector<float> Stream(uint32_t type) const {
        std::vector<float> out;
        for (const Recorded& r : Blocks) {
            if (r.Type == type) {
                out.insert(out.end(), r.Samples.begin(), r.Samples.end());
            }
        }
        return out;
    }
    std::vector<Recorded> Blocks;
    std::function<void(uint32_t)> OnBlock;
};

// A running stage for demodulator output at `rate` in DDC2 blocks of n samples.
void Start(CAudioStage& stage, uint32_t rate, uint32_t blockSize, uint32_t n = 1000) {
    stage.PlanResampler(rate);
    // ASSERT_TRUE returns from this helper only, not from the calling test; a failed allocation
    // therefore leaves before AudioRunning is set.
    ASSERT_TRUE(stage.AllocateBuffers(blockSize, rate, n));
    stage.AudioRunning = 1;
}

void Feed(CAudioStage& stage, const std::vector<float>& x, uint32_t n, IAudioBlockSink& sink) {
    for (size_t k = 0; k < x.size(); k += n) {
        // The last piece is shorter when n does not divide the input length.
        const uint32_t len = static_cast<uint32_t>(std::min<size_t>(n, x.size() - k));
        stage.AudioOutput(x.data() + k, len, sink);
    }
}

TEST(AudioStage, BlockSizesRoundUpToSixtyFourAndRefuseSizesThatDoNotFit) {
    // 0x7FFFFFC0 is the largest multiple of 64 below 2^31; one more would round up to 0x80000000
    // and is refused. Adding 63 to 0xFFFFFFC1 wraps to 0 in 32 bits, so a plain round-up would
    // wrongly yield a tiny size.
    const struct {
        uint32_t requested;
        bool fits;
        uint32_t size;
    } cases[] = {
        {0, true, 64},          {1, true, 64},          {64, true, 64},
        {100, true, 128},       {128, true, 128},       {0x7FFFFFC0, true, 0x7FFFFFC0},
        {0x7FFFFFC1, false, 0}, {0xFFFFFFC1, false, 0}, {0xFFFFFFFF, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t size = 0;
        EXPECT_EQ(CAudioStage::AudioBlockSizeFor(c.requested, &size), c.fits) << c.requested;
        if (c.fits) {
            EXPECT_EQ(size, c.size) << c.requested;
        }
    }
}

TEST(AudioStage, VolumeFollowsTheCubeOfVolumeOverThirtyOne) {
    // (20 / 31)^3 = 8000 / 29791 = 0.26854. The end points are compared exactly, since full volume
    // must be a factor of exactly 1 and zero volume must be silence.
    EXPECT_NEAR(VolumeCurve(20), 0.26854, 1e-5);
    EXPECT_EQ(VolumeCurve(31), 1.0f);
    EXPECT_EQ(VolumeCurve(0), 0.0f);
    EXPECT_FLOAT_EQ(VolumeCurve(10), std::pow(10.0 / 31.0, 3.0));
}

TEST(AudioStage, EveryDemodulatorRateBecomesExactly48000SamplesPerSecond) {
    for (uint32_t rate : {25000u, 32000u, 40000u, 50000u, 62500u, 80000u, 48000u}) {
        CAudioStage stage;
        RecordingSink sink;
        Start(stage, rate, 1024, 1000);
        EXPECT_EQ(stage.AudioResampling != 0, rate != 48000) << rate;
        // Two seconds of input at whichever rate, for example 50000 samples at 25000 Hz, must
        // become 96000 samples.
        Feed(stage, chain_test::RealTone(2 * rate, 1000.0, rate, 0.5), 1000, sink);
        const std::vector<float> out = sink.Stream(0);
        // With 1024-sample blocks, 93 are delivered (95232 samples) and 768 wait in the stage.
        EXPECT_EQ(out.size() + stage.AudioBlockFill, 96000u) << rate;
        EXPECT_NEAR(chain_test::ToneFrequency(out, 48000, 48000.0), 1000.0, 0.5) << rate;
        // The first second is left out, so the start of the resampler does not affect the level; a
        // sine of amplitude 0.5 has an RMS of 0.354.
        std::vector<float> tail(out.begin() + 48000, out.end());
        EXPECT_NEAR(chain_test::Rms(tail), 0.5 / std::sqrt(2.0), 0.01) << rate;
    }
}

TEST(AudioStage, ThreeCallbacksPerFilledBlockAndTheRestWaits) {
    CAudioStage stage;
    RecordingSink sink;
    Start(stage, 25000, 1024, 1000);
    const std::vector<float> x = chain_test::RealTone(1000, 440.0, 25000.0);
    stage.AudioOutput(x.data(), 1000, sink); // 1920 samples at 48 kHz
    ASSERT_EQ(sink.Blocks.size(), 3u);
    for (uint32_t t = 0; t < 3; ++t) {
        // One block passes through types 0, 1 and 2 in that order.
        EXPECT_EQ(sink.Blocks[t].Type, t);
        EXPECT_EQ(sink.Blocks[t].Samples.size(), 1024u);
    }
    EXPECT_EQ(stage.AudioBlockFill, 1920u - 1024u);
    // The 896 waiting samples join 1920 new ones: 2816 fills two more blocks, which adds six
    // callbacks and leaves 768.
    stage.AudioOutput(x.data(), 1000, sink);
    EXPECT_EQ(sink.Blocks.size(), 9u); // 3840 = 3 full blocks + 768
    EXPECT_EQ(stage.AudioBlockFill, 768u);
}

TEST(AudioStage, GainClipsTypeZeroMuteZeroesTypeTwoOnlyAndVolumeScalesTypeTwo) {
    // The peak of 1.2 lies above full scale, so clipping shows. 4096 samples are exactly 16 blocks
    // of 256, which leaves nothing waiting and lets streams be compared with the input index by
    // index.
    const std::vector<float> loud = chain_test::RealTone(4096, 1000.0, 48000.0, 1.2);
    {
        CAudioStage stage; // 0 dB and volume 31: nothing scaled or clipped
        RecordingSink sink;
        Start(stage, 48000, 256);
        stage.Volume = 31;
        stage.UpdateVolume();
        Feed(stage, loud, 512, sink);
        EXPECT_EQ(sink.Stream(0), std::vector<float>(loud.begin(), loud.end()));
        const std::vector<float> out = sink.Stream(2);
        // Type 2 has been through the filter or delay, so its peak is checked here instead of
        // equality with the input.
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 1.1f);
    }
    {
        CAudioStage stage; // 0.1 dB clips type 0
        RecordingSink sink;
        Start(stage, 48000, 256);
        stage.AudioGain = 0.1;
        // The factor is set by hand along with the decibel value: 10^(0.1 / 20) = 1.0116, which
        // takes the 1.2 peak to 1.214 before the clip.
        stage.AudioGainFactor = static_cast<float>(std::pow(10.0, 0.005));
        Feed(stage, loud, 512, sink);
        const std::vector<float> type0 = sink.Stream(0);
        for (size_t k = 0; k < loud.size(); ++k) {
            ASSERT_EQ(type0[k], std::clamp(loud[k] * stage.AudioGainFactor, -1.0f, 1.0f)) << k;
        }
    }
    {
        CAudioStage stage; // default volume 20 scales type 2 by 0.26854
        RecordingSink sink;
        Start(stage, 48000, 256);
        const std::vector<float> quiet = chain_test::RealTone(4096, 1000.0, 48000.0, 0.5);
        Feed(stage, quiet, 512, sink);
        const std::vector<float> type1 = sink.Stream(1);
        const std::vector<float> type2 = sink.Stream(2);
        EXPECT_NEAR(stage.VolumeFactor, 0.26854, 1e-5);
        for (size_t k = 0; k < type1.size(); ++k) {
            ASSERT_EQ(type2[k], type1[k] * stage.VolumeFactor) << k;
        }
        stage.AudioMute = 1;
        // Drops the audible blocks recorded before muting, so the zero check sees muted output
        // alone.
        sink.Blocks.clear();
        Feed(stage, quiet, 512, sink);
        for (float v : sink.Stream(2)) {
            ASSERT_EQ(v, 0.0f);
        }
        EXPECT_GT(chain_test::Rms(sink.Stream(0)), 0.3);
        EXPECT_GT(chain_test::Rms(sink.Stream(1)), 0.3);
    }
}

TEST(AudioStage, FilterOffDelaysByTheFilterDelaySoSwitchingMovesNothingInTime) {
    const std::vector<float> tone = chain_test::RealTone(8192, 1000.0, 48000.0, 0.5);
    std::vector<float> streams[2];
    // Both runs get the same input and differ only in the filter switch: streams[0] is the delayed
    // tone, streams[1] the filtered one.
    for (int on = 0; on < 2; ++on) {
        CAudioStage stage;
        RecordingSink sink;
        Start(stage, 48000, 512);
        stage.AudioFilterEnabled = on;
        Feed(stage, tone, 512, sink);
        streams[on] = sink.Stream(1);
    }
    // 1 kHz lies in the 300-3000 Hz pass band: the filtered tone matches the delayed one.
    double largest = 0.0;
    // Skips the first 2048 samples, where the filter is still filling and the two paths may
    // differ.
    for (size_t k = 2048; k < streams[0].size(); ++k) {
        largest = std::max(largest, std::abs(double{streams[1][k]} - streams[0][k]));
    }
    EXPECT_LT(largest, 0.02);
    // Two silent streams would also match, so this proves that the tone is there.
    EXPECT_GT(chain_test::Rms(streams[0], 2048), 0.3);
}

TEST(AudioStage, ACallbackThatStopsTheStageEndsTheDeliveryAtOnce) {
    CAudioStage stage;
    RecordingSink sink;
    Start(stage, 48000, 64);
    sink.OnBlock = [&](uint32_t type) {
        if (type == 0) {
            stage.AudioRunning = 0;
        }
    };
    const std::vector<float> x = chain_test::RealTone(1000, 1000.0, 48000.0);
    // 1000 samples hold 15 blocks of 64, which would give 45 callbacks. A count of one shows that
    // the stage checks AudioRunning between callbacks as well as between blocks.
    stage.AudioOutput(x.data(), 1000, sink);
    ASSERT_EQ(sink.Blocks.size(), 1u);
    EXPECT_EQ(sink.Blocks[0].Type, 0u);
}

TEST(AudioStage, ResampleBufferHoldsTheLargestOutputOfAnyBlockCount) {
    for (uint32_t rate : {25000u, 80000u}) {
        CAudioStage stage;
        RecordingSink sink;
        // Seven samples at 25000 Hz make 13.44 at 48000 Hz, so the output count of a piece is not
        // constant and the buffers must fit the larger one.
        Start(stage, rate, 64, 7);
        // A demodulator block longer than the DDC2 block is taken in pieces.
        const std::vector<float> x = chain_test::RealTone(5000, 1000.0, rate);
        stage.AudioOutput(x.data(), 5000, sink);
        // Three callbacks per block, hence the division by 3. At 25000 Hz the total is 9600, or
        // 150 blocks; at 80000 Hz it is 3000, or 46 blocks and 56 waiting. Rounding down in each
        // piece would fall short of these totals.
        EXPECT_EQ(sink.Blocks.size() / 3 * 64 + stage.AudioBlockFill, uint64_t{5000} * 48000 / rate)
            << rate;
    }
}

} // namespace
