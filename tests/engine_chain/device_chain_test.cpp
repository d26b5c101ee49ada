// The receive chain of a receiver object on DDC2 blocks the test makes, through
// ProcessDDC2Block: IF chain, AGC, demodulator and audio stage with their operations.
#include <cmath>
#include <vector>

#include "chain_device.h"
#include <complex>

#include "engine/demod/demodulator.h"
#include "engine/device/ddc_type_table.h"
#include "engine/device/decimation_plan.h"
#include "engine/device/exact_sample_rate.h"

namespace {

using chain_test::ComplexTone;
using chain_test::Rms;
using chain_test::ToneFrequency;

// Feeds synthetic complex samples through the receive chain on the test's own thread, so results
// don't depend on timing and sample counts can be checked exactly. A test starts DDC2 unthreaded,
// sets the operations it needs, feeds a tone and measures what the recorder collected: Processed
// after the IF chain, Audio at three points of the audio stage. Filters and loops need time to
// settle, so measurements mostly use the later part of a recording, and the recorder is cleared
// between signals while the chain keeps its state.
constexpr double kScale = 0.31622776601683794; // sqrt(0.1): the simulated receiver's level scale

TEST_F(ChainTest, NotchRemovesItsToneWhileANeighbourPasses) {
    Start(3, 1000, 0);
    // Widens the filter to 5 kHz on either side, so that both tones lie inside it and a loss can
    // come from the notch alone. The default 6000 Hz would put the 3000 Hz tone right on the edge.
    // The notch's default width of 1000 Hz covers 1500 to 2500 Hz.
    ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(10000));
    ASSERT_TRUE(device.SetNotchFilter(0, TRUE));
    ASSERT_TRUE(device.SetNotchFilterFrequency(0, 2000));
    FeedTone(0.2, 2000.0);
    EXPECT_LT(TailMagnitude(recorder.Processed), 0.005);
    recorder.Clear();
    FeedTone(0.2, 3000.0);
    EXPECT_NEAR(TailMagnitude(recorder.Processed), 0.5, 0.03);
}

TEST_F(ChainTest, LevelMeterReadsTheScaledLevelAndStopResetsIt) {
    Start(3, 1000, 0);
    FeedTone(0.1, 1000.0, 1.0);
    float peak = 0.0f;
    float rms = 0.0f;
    ASSERT_TRUE(device.GetSignalLevel(&peak, &rms));
    EXPECT_NEAR(peak, 1.0 * kScale, 0.005);
    // The RMS is that of one component, not of the complex magnitude: a tone of magnitude 1 reads
    // 0.7071 x 0.3162 = 0.2236.
    EXPECT_NEAR(rms, 0.70710678 * kScale, 0.003);
    EXPECT_EQ(recorder.Peak, peak);
    EXPECT_EQ(recorder.Rms, rms);
    EXPECT_TRUE(device.GetSignalLevel(nullptr, nullptr));
    ASSERT_TRUE(device.StopDDC2());
    ASSERT_TRUE(device.GetSignalLevel(&peak, &rms));
    // The reset level is tiny but not zero, so its logarithm stays finite.
    EXPECT_EQ(peak, 2e-16f);
    EXPECT_EQ(rms, 2e-16f);
}

TEST_F(ChainTest, AgcSettlesAWeakToneAtTheReferenceAndLimitsAStep) {
    Start(3, 1000, 0);
    ASSERT_TRUE(device.SetAGC(TRUE));
    FeedTone(5.0, 1000.0, 0.01);
    // The default reference of -15 dB is 10^(-15/20) = 0.1778. A tone of 0.01 needs a factor of
    // 17.78 to reach it, the 25 dB checked below and far under the 100 dB maximum.
    EXPECT_NEAR(TailMagnitude(recorder.Processed), 0.1778, 0.001);
    double gain = 0.0;
    ASSERT_TRUE(device.GetCurrentGain(&gain));
    EXPECT_NEAR(gain, 25.0, 0.1);
    recorder.Clear();
    // A step of about 39 dB. With the settled gain still applied the output would reach 0.9 x
    // 17.78 = 16, so the limit has to hold from the first sample, before the gain has had time to
    // fall.
    FeedTone(0.3, 1000.0, 0.9);
    for (size_t k = 0; k < recorder.Processed.size() / 2; ++k) {
        ASSERT_LE(chain_test::Magnitude(recorder.Processed.data(), k), 1.0 + 1e-6) << k;
    }
}

TEST_F(ChainTest, VolumeScalesTypeTwoAndMuteZeroesItAlone) {
    Start(3, 1000, 1024);
    SetMode(DemodCw);
    FeedTone(0.2, 0.0);
    // Without this check the loop below would pass on empty recordings.
    ASSERT_FALSE(recorder.Audio[2].empty());
    const float factor = device.Channel().VolumeFactor;
    // 0.26854 is (20 / 31) cubed, which also fits a factor of 1 at volume 31 and 0 at volume 0.
    EXPECT_NEAR(factor, 0.26854, 1e-5); // volume 20
    for (size_t k = 0; k < recorder.Audio[1].size(); ++k) {
        ASSERT_EQ(recorder.Audio[2][k], recorder.Audio[1][k] * factor) << k;
    }
    ASSERT_TRUE(device.SetMute(TRUE));
    recorder.Clear();
    FeedTone(0.1, 0.0);
    for (float v : recorder.Audio[2]) {
        ASSERT_EQ(v, 0.0f);
    }
    EXPECT_GT(Rms(recorder.Audio[0]), 0.1);
    EXPECT_GT(Rms(recorder.Audio[1]), 0.1);
    ASSERT_TRUE(device.SetMute(FALSE));
    ASSERT_TRUE(device.SetVolume(40));
    uint8_t volume = 0;
    ASSERT_TRUE(device.GetVolume(&volume));
    EXPECT_EQ(volume, 31);
    recorder.Clear();
    FeedTone(0.1, 0.0);
    // Volume 40 is stored as 31, whose factor is exactly 1, so the two recordings match bit for
    // bit.
    EXPECT_EQ(recorder.Audio[2], recorder.Audio[1]);
}

TEST_F(ChainTest, CwTurnsACarrierIntoATone) {
    // The tone is the carrier plus the offset. 200 - 800 gives -600, which real audio shows as 600
    // Hz.
    const struct {
        double carrier;
        int32_t offset;
        double tone;
    } cases[] = {{0.0, 800, 800.0}, {200.0, 800, 1000.0}, {200.0, -800, 600.0}};
    Start(3, 1000, 1024);
    SetMode(DemodCw);
    for (const auto& c : cases) {
        SetParam(3, c.offset);
        recorder.Clear();
        FeedTone(0.3, c.carrier);
        EXPECT_NEAR(ToneFrequency(recorder.Audio[0], 4800, 48000.0), c.tone, 1.0) << c.carrier;
    }
}

TEST_F(ChainTest, AmReadsTheDepthAndGivesAudioOfTheModulation) {
    Start(3, 1000, 1024);
    SetMode(DemodAm);
    const uint32_t n = Rate();
    std::vector<float> x(2 * size_t{n});
    for (uint32_t k = 0; k < n; ++k) {
        // Writes the real parts and leaves the imaginary ones at zero. The envelope swings between
        // 0.25 and 0.75, a depth of 0.5 / 1.0 = 50 %. With n equal to the rate, k / n is the time
        // in seconds.
        x[2 * k] = static_cast<float>(0.5 * (1.0 + 0.5 * std::cos(2 * M_PI * 1000.0 * k / n)));
    }
    Feed(x, 1000);
    EXPECT_NEAR(State<double>(3), 50.0, 1.0);
    // Envelope 0.5 x 0.5 cos: the audio carries 0.25 of amplitude at 1 kHz, DC removed.
    const std::vector<float>& audio = recorder.Audio[0];
    EXPECT_NEAR(Rms(audio, audio.size() / 2), 0.25 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(ToneFrequency(audio, audio.size() / 2, 48000.0), 1000.0, 2.0);
}

TEST_F(ChainTest, FmReadsTheOffsetOfACarrier) {
    Start(3, 1000, 1024);
    SetMode(DemodFm);
    FeedTone(1.5, 1000.0);
    // The reading is the centre minus the carrier: a carrier 1000 Hz above the centre gives -1000.
    EXPECT_EQ(State<int32_t>(4), -1000);
}

TEST_F(ChainTest, SidebandModesPassOneSideAndSuppressTheOther) {
    const struct {
        uint32_t mode;
        uint32_t choice; // mode 14's sideband
        double wanted;
    } cases[] = {{DemodUpperSideband, 0, 1000.0},
                 {DemodLowerSideband, 0, -1000.0},
                 {DemodSideband, SidebandChoiceUpper, 1000.0},
                 {DemodSideband, SidebandChoiceLower, -1000.0}};
    Start(3, 1000, 1024);
    ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(3000));
    for (const auto& c : cases) {
        SetMode(c.mode);
        // A choice of 0 marks the modes that have a fixed side; parameter 7 is set for mode 14
        // alone.
        if (c.choice != 0) {
            SetParam(7, c.choice);
        }
        double level[2];
        for (int side = 0; side < 2; ++side) {
            recorder.Clear();
            FeedTone(0.3, side == 0 ? c.wanted : -c.wanted);
            level[side] = Rms(recorder.Audio[0], recorder.Audio[0].size() / 2);
        }
        // The ratio alone would not do, since two nearly silent sides could also differ by 40 dB,
        // a factor of 100.
        EXPECT_GT(level[0], 0.1) << c.mode << "/" << c.choice;
        EXPECT_GT(20.0 * std::log10(level[0] / level[1]), 40.0) << c.mode << "/" << c.choice;
    }
}

TEST_F(ChainTest, SynchronousModesLockOnANearCarrierAndModeEightNotOnAFarOne) {
    Start(3, 1000, 1024);
    SetMode(DemodSyncLimited);
    FeedTone(1.0, 100.0);
    EXPECT_TRUE(State<BOOL>(1));
    EXPECT_NEAR(State<double>(2), 100.0, 1.0);
    SetMode(DemodSyncUnlimited);
    FeedTone(1.0, 100.0);
    EXPECT_TRUE(State<BOOL>(7));
    EXPECT_NEAR(State<double>(8), 100.0, 1.0);
    SetMode(DemodSyncLimited);
    FeedTone(1.0, 2000.0);
    EXPECT_FALSE(State<BOOL>(1));
    // Without a lock the offset must still stay within the loop's limit rather than follow the
    // carrier out to 2000 Hz.
    EXPECT_LE(std::abs(State<double>(2)), 1500.5);
}

TEST_F(ChainTest, EveryDdc2RateGivesExactly48000AudioSamplesPerSecond) {
    for (uint32_t type = 0; type <= 5; ++type) {
        ASSERT_TRUE(device.StopDDC2());
        Start(type, 1000, 1024);
        SetMode(DemodCw);
        recorder.Clear();
        FeedTone(1.0, 0.0);
        // Audio is delivered in whole blocks, so the rest still waiting has to be added: 46 x 1024
        // = 47104 delivered and 896 waiting make 48000.
        EXPECT_EQ(recorder.Audio[0].size() + device.Channel().AudioBlockFill, 48000u) << type;
        EXPECT_NEAR(ToneFrequency(recorder.Audio[0], 4800, 48000.0), 800.0, 1.0) << type;
    }
}

TEST_F(ChainTest, Ddc2RunsAtTheDdc1RateUpToTypeFiveAndAt80000Above) {
    for (uint32_t type = 0; type < 33; ++type) {
        ASSERT_TRUE(device.StopDDC2());
        Start(type, 1000, 0);
        ASSERT_TRUE(device.SetDDC2Frequency(type <= 5 ? 0 : 5000));
        const double ddc1Rate = ExactSampleRate(DDCTypeTable[type].SampleRate);
        const DecimationPlan& plan = DecimationPlanTable[type];
        // A whole number of the stages' cycles, so that the count is exact.
        uint64_t cycle = 1;
        uint64_t up = 1;
        if (IsStage1Active(plan)) {
            cycle = plan.Stage1Down;
            up = plan.Stage1Up;
        }
        if (IsStage2Active(plan)) {
            cycle *= plan.Stage2Down;
            up *= plan.Stage2Up;
        }
        // At least 4000 DDC2 samples; DDC1 blocks that the four DDC2 blocks can take.
        const uint64_t wanted = std::max<uint64_t>(200000, static_cast<uint64_t>(ddc1Rate / 20));
        // Rounds up to a multiple of the cycle: with a cycle of 3, 200000 becomes 200001.
        const uint64_t inputs = (wanted + cycle - 1) / cycle * cycle;
        // A tone 15 kHz above the DDC1 centre: 10 kHz above the DDC2 centre.
        const double f = type <= 5 ? 10000.0 : 15000.0;
        recorder.Clear();
        CChannel& channel = device.Channel();
        for (uint64_t k = 0; k < inputs; k += 2048) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(2048, inputs - k));
            const std::vector<float> x =
                ComplexTone(n, f, ddc1Rate, 0.5, 2 * M_PI * f * k / ddc1Rate);
            // The block is queued here and worked off by the pump on this same thread. Pumping
            // after each block keeps the queue from filling up.
            channel.TakeDDC1Block(x.data(), n);
            device.PumpDDC2();
        }
        // Samples in a DDC2 block that isn't full yet haven't reached the recorder; the pointer is
        // null when no block is being filled.
        const uint64_t filling =
            channel.FillingDDC2Block ? channel.FillingDDC2Block->SampleCount : 0;
        EXPECT_EQ(recorder.Ddc2.size() / 2 + filling, inputs / cycle * up) << type;
        // The tone arrives 10 kHz above the DDC2 centre.
        const std::vector<float>& y = recorder.Ddc2;
        double phase = 0.0;
        // y holds two floats per sample, so a quarter of its size is half of the samples; the
        // first half is left out as settling time.
        const size_t from = y.size() / 4;
        for (size_t k = from + 1; k < y.size() / 2; ++k) {
            // Adds up the phase step from one sample to the next. No unwrapping is needed while a
            // step stays below half a turn: 10 kHz at the lowest rate, 25000, is 0.4 of a turn.
            phase += std::arg(std::complex<double>(y[2 * k], y[2 * k + 1]) *
                              std::conj(std::complex<double>(y[2 * k - 2], y[2 * k - 1])));
        }
        EXPECT_NEAR(phase / (y.size() / 2 - from - 1) * Rate() / (2 * M_PI), 10000.0, 2.0) << type;
    }
}

TEST(ChainPartition, BlocksOfAnyLengthGiveTheSameOutput) {
    std::vector<float> signal = ComplexTone(50000, 700.0, 50000.0, 0.2);
    for (size_t k = 0; k < signal.size(); ++k) {
        signal[k] += static_cast<float>(0.05 * std::sin(0.37 * k * k)); // broadband
    }
    signal[2 * 30000] = 3.0f; // an impulse for the blanker
    std::vector<float> processed[2];
    std::vector<float> audio[2];
    // The first size gives the reference for the others. 7 does not divide 50000, so that run ends
    // with a short block of 6 samples.
    const uint32_t sizes[] = {1000, 1, 7, 64};
    for (uint32_t size : sizes) {
        for (int agc = 0; agc < 2; ++agc) {
            // A new device for each run, so that no filter or AGC state carries over from the
            // previous block size.
            ChainDevice device;
            ChainRecorder recorder;
            ASSERT_TRUE(device.Open(nullptr));
            ASSERT_TRUE(device.SetCallback(&recorder));
            ASSERT_TRUE(device.SetDDC1(3));
            ASSERT_TRUE(device.StartDDC2Unthreaded(4096, 1000));
            ASSERT_TRUE(device.StartAudio(256));
            ASSERT_TRUE(device.SetDDC2NoiseBlanker(TRUE));
            ASSERT_TRUE(device.SetNotchFilter(1, TRUE));
            ASSERT_TRUE(device.SetNotchFilterFrequency(1, -3000));
            ASSERT_TRUE(device.SetDemodulatorFilterShift(200));
            ASSERT_TRUE(device.SetAGC(agc));
            // Processing gets a writable pointer, so each run works on its own copy and the signal
            // stays the same for the next.
            std::vector<float> x = signal;
            for (size_t k = 0; k < x.size() / 2; k += size) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, x.size() / 2 - k));
                device.ProcessDDC2Block(&device.Channel(), x.data() + 2 * k, n);
            }
            if (size == sizes[0]) {
                processed[agc] = recorder.Processed;
                audio[agc] = recorder.Audio[2];
                continue;
            }
            ASSERT_EQ(recorder.Processed.size(), processed[agc].size());
            ASSERT_EQ(recorder.Audio[2].size(), audio[agc].size());
            if (agc == 0) {
                EXPECT_EQ(recorder.Processed, processed[0]) << size;
                EXPECT_EQ(recorder.Audio[2], audio[0]) << size;
                continue;
            }
            // The AGC keeps its state in single precision between blocks.
            for (size_t k = 0; k < processed[1].size(); ++k) {
                ASSERT_NEAR(recorder.Processed[k], processed[1][k], 1e-4) << size << " " << k;
            }
        }
    }
}

} // namespace

namespace {

TEST_F(ChainTest, ADdc1BlockLongerThanItsBufferIsCutNotOverrun) {
    ASSERT_TRUE(device.SetDDC1(9));
    ASSERT_TRUE(device.StartDDC2Unthreaded(500, 1000));
    const std::vector<float> x = ComplexTone(5000, 1000.0, 200000.0);
    device.Channel().TakeDDC1Block(x.data(), 5000);
    DDCBlock* ready = device.Channel().ReadyDDC1Blocks.Pop();
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->SampleCount, 500u);
    // Hands the popped block back; otherwise the pool of free blocks would stay one short.
    device.Channel().FreeDDC1Blocks.Push(ready);
}

// A mode change from an audio callback moves the demodulator to another output rate: the
// resampler is re-planned when the block ends, not under the block that still reads it.
TEST_F(ChainTest, AModeChangeFromAnAudioCallbackReplansTheAudioAtTheBlockEnd) {
    Start(3, 1000, 64);
    SetMode(DemodCw);
    uint32_t next = DemodDrm;
    recorder.OnAudio = [&](uint32_t type) {
        // Setting next to 0 makes this happen once, in the first audio block. The 0.02 s fed below
        // give about 960 audio samples, or 15 blocks of 64, so later blocks already run at the new
        // rate.
        if (type == 2 && next != 0) {
            EXPECT_TRUE(device.SetDemodulatorMode(next));
            next = 0;
        }
    };
    FeedTone(0.02, 0.0);
    const CChannel& channel = device.Channel();
    EXPECT_EQ(channel.Demodulator.GetOutputRate(), 48000u);
    // The DRM output is already at the audio rate, so the resampler is switched off and its buffer
    // freed.
    EXPECT_FALSE(channel.AudioResampling);
    EXPECT_TRUE(channel.ResampleBuffer.Empty());
    next = DemodCw;
    recorder.OnAudio = nullptr;
    // Outside a callback no block is in work, so the new plan has to be in place as soon as the
    // call returns.
    SetMode(DemodCw);
    EXPECT_TRUE(channel.AudioResampling);
    EXPECT_FALSE(channel.ResampleBuffer.Empty());
    recorder.Clear();
    FeedTone(0.1, 0.0);
    EXPECT_NEAR(ToneFrequency(recorder.Audio[0], 1000, 48000.0), 800.0, 1.0);
}

} // namespace

namespace {

// Without DDC1 the DDC2 start builds the demodulator's mixer table itself; its stop gives it
// back.
TEST_F(ChainTest, ADdc2StartWithoutDdc1GivesItsMixerTableBackAtStop) {
    Start(3, 1000, 0);
    ASSERT_NE(device.MixerTable().Entries(), nullptr);
    EXPECT_EQ(device.MixerTable().Size(), Rate());
    ASSERT_TRUE(device.StopDDC2());
    EXPECT_EQ(device.MixerTable().Entries(), nullptr);
}

} // namespace
