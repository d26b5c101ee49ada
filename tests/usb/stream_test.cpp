// The sample streams of the two channels: pacing by the clock, sample formats, the FIFO, and
// the signal that follows the tuning and phase words.
#include "receiver_harness.h"

#include "engine/device/ddc_type_table.h"
#include "engine/transport/start_params.h"
#include "engine/transport/tuning_word.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <set>

namespace k317usb_test {
namespace {

using namespace std::chrono_literals;
using Complex = std::complex<double>;

// Starts channel c at the DDC type with the given words, as the driver programs it.
void StartStream(ReceiverHarness& bench, unsigned c, uint32_t type, uint32_t tuningWord,
                 uint32_t phaseWord = 0) {
    StartParams params{};
    // A type that channel c does not serve fails here, before any register is written. The
    // assertion leaves only this helper, so the calling test would go on with a channel that was
    // not started.
    ASSERT_TRUE(
        BuildStartParams(c, type, DDCTypeTable[type].BitsPerSample, tuningWord, phaseWord, params));
    bench.programChannel(c, params);
}

// The time of n samples of a type whose rate is 100 MHz / d with a whole d.
std::chrono::nanoseconds SamplesTime(uint32_t type, uint64_t n) {
    // With a rate of 100 MHz / d this is exactly n * 10 * d nanoseconds: 100 samples at 25,000 a
    // second give 4,000,000 ns. Any other rate would be rounded down. The 64-bit product holds for
    // n up to about 184 million.
    return std::chrono::nanoseconds(n * 100'000'000'000ull / DDCTypeTable[type].SampleRate / 100);
}

// Splits the bytes into I/Q pairs of the given component width and widens both values with their
// sign, so 16-bit and 32-bit streams compare alike. Bytes after the last whole pair are ignored.
template <typename Component>
std::vector<std::array<int64_t, 2>> Pairs(const std::vector<uint8_t>& bytes) {
    std::vector<std::array<int64_t, 2>> pairs(bytes.size() / (2 * sizeof(Component)));
    for (size_t k = 0; k < pairs.size(); ++k) {
        Component pair[2];
        // Copied because a byte buffer promises no alignment for Component.
        std::memcpy(pair, bytes.data() + k * sizeof pair, sizeof pair);
        pairs[k] = {pair[0], pair[1]};
    }
    return pairs;
}

// Scales full-scale 32-bit values to the range from -1 to just under 1; 0x40000000 becomes 0.5.
std::vector<Complex> Signal32(const std::vector<uint8_t>& bytes) {
    std::vector<Complex> samples;
    for (const auto& [i, q] : Pairs<int32_t>(bytes))
        samples.emplace_back(i * 0x1p-31, q * 0x1p-31);
    return samples;
}

void ExpectCounter32(const std::vector<uint8_t>& bytes, uint64_t first) {
    const auto pairs = Pairs<int32_t>(bytes);
    for (size_t k = 0; k < pairs.size(); ++k) {
        ASSERT_EQ(pairs[k][0], static_cast<int32_t>(first + k)) << "sample " << k;
        ASSERT_EQ(pairs[k][1], static_cast<int32_t>(~(first + k))) << "sample " << k;
    }
}

ReceiverConfig CounterConfig() {
    ReceiverConfig config = TestConfig();
    config.Pattern = SamplePattern::Counter;
    return config;
}

// Replaces the configured tones by a single one and switches the noise off, so that the tests can
// hold amplitude and phase to very tight tolerances.
ReceiverConfig ToneConfig(double frequency, double amplitude) {
    ReceiverConfig config = TestConfig();
    config.Tones = {{frequency, amplitude}};
    config.NoiseAmplitude = 0;
    return config;
}

// Type 0 on channel 1: 25,000 samples of 8 bytes a second, one every 40 us.
constexpr uint32_t kSlowType = 0;
constexpr uint32_t kSample = 8;

TEST(Streams, SamplesComeAtTheProgrammedRate) {
    ReceiverHarness bench(CounterConfig());
    bench.bringUp();
    StartStream(bench, 1, kSlowType, 0);

    bench.advance(SamplesTime(kSlowType, 100));
    const Result first = bench.bulkIn(kSamples1, 100 * kSample);
    ASSERT_EQ(first.Status, TransferStatus::Success);
    ExpectCounter32(first.Data, 0);

    // One more sample is not there a nanosecond early.
    bench.advance(SamplesTime(kSlowType, 1) - 1ns);
    // Submitted 39,999 ns into the 40,000 ns of sample 100, the read finds nothing and stays
    // pending, which is what a true result of submit() means. The last nanosecond then completes
    // it.
    PendingTransfer next(kSamples1, std::vector<uint8_t>(kSample));
    ASSERT_TRUE(next.submit(bench.receiver()));
    bench.advance(1ns);
    ASSERT_TRUE(next.waitEnded());
    ExpectCounter32(next.data(), 100);
    EXPECT_EQ(bench.receiver().channel(1).DeliveredBytes, 101 * kSample);
    EXPECT_EQ(bench.receiver().channel(0).DeliveredBytes, 0u) << "the other channel is idle";
}

TEST(Streams, SixteenBitSamplesAsAByteStream) {
    ReceiverHarness bench(CounterConfig());
    bench.bringUp();
    StartStream(bench, 0, 22, 0); // 4,000,000 samples of 4 bytes a second
    EXPECT_EQ(bench.receiver().channel(0).BitsPerSample, 16u);
    bench.advance(SamplesTime(22, 4));

    // Reads of any length continue where the last one stopped, mid-sample too.
    std::vector<uint8_t> bytes = bench.bulkIn(kSamples0, 10).Data;
    const std::vector<uint8_t> rest = bench.bulkIn(kSamples0, 6).Data;
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    ASSERT_EQ(bytes.size(), 16u);
    const auto pairs = Pairs<int16_t>(bytes);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pairs[k], (std::array<int64_t, 2>{k, ~k})) << k;
}

TEST(Streams, AFullFifoLosesTheNewestSamples) {
    ReceiverConfig config = CounterConfig();
    config.FifoBytes = 100 * kSample;
    ReceiverHarness bench(config);
    bench.bringUp();
    StartStream(bench, 1, kSlowType, 0);

    // 300 samples made while nobody reads: the FIFO keeps the first 100.
    bench.advance(SamplesTime(kSlowType, 300));
    // The read asks for twice what the FIFO holds: it takes the 100 stored samples at once and
    // stays pending for 100 more.
    PendingTransfer read(kSamples1, std::vector<uint8_t>(200 * kSample));
    ASSERT_TRUE(read.submit(bench.receiver()));
    EXPECT_EQ(bench.receiver().channel(1).DroppedBytes, 200 * kSample);

    // While a transfer waits, nothing is lost: it takes the next 100 as they come.
    bench.advance(SamplesTime(kSlowType, 100));
    ASSERT_TRUE(read.waitEnded());
    const std::vector<uint8_t> data = read.data();
    ExpectCounter32({data.begin(), data.begin() + 100 * kSample}, 0);
    // The index keeps counting through the loss, so samples 100 to 299 are missing and the next
    // one delivered is number 300.
    ExpectCounter32({data.begin() + 100 * kSample, data.end()}, 300);
    EXPECT_EQ(bench.receiver().channel(1).DroppedBytes, 200 * kSample);
}

TEST(Streams, WithoutAFifoOnlyWaitingTransfersGetSamples) {
    ReceiverConfig config = CounterConfig();
    config.FifoBytes = 0;
    ReceiverHarness bench(config);
    bench.bringUp();
    StartStream(bench, 1, kSlowType, 0);
    bench.advance(SamplesTime(kSlowType, 10));                 // lost: nobody waits
    PendingTransfer read(kSamples1, std::vector<uint8_t>(12)); // a sample and a half
    ASSERT_TRUE(read.submit(bench.receiver()));
    bench.advance(SamplesTime(kSlowType, 2));
    ASSERT_TRUE(read.waitEnded());
    const std::vector<uint8_t> data = read.data();
    ExpectCounter32({data.begin(), data.begin() + 8}, 10);
    EXPECT_EQ(data[8], 11) << "the next sample begins";
    EXPECT_EQ(bench.receiver().channel(1).DroppedBytes, 10 * kSample);
}

TEST(Streams, AStopEmptiesTheFifoAndARunStartsAtSampleZero) {
    ReceiverHarness bench(CounterConfig());
    bench.bringUp();
    StartStream(bench, 1, kSlowType, 0);
    bench.advance(SamplesTime(kSlowType, 50));
    ExpectCounter32(bench.bulkIn(kSamples1, 10 * kSample).Data, 0);

    // Forty unread samples are still in the FIFO here. The read submitted next would complete at
    // once if the stop had left them there.
    bench.writeRegister(32, 0x0010); // run bit clear
    EXPECT_FALSE(bench.receiver().channel(1).Running);
    PendingTransfer waiting(kSamples1, std::vector<uint8_t>(kSample));
    ASSERT_TRUE(waiting.submit(bench.receiver())) << "a stopped channel sends nothing";
    bench.advance(SamplesTime(kSlowType, 50));
    EXPECT_FALSE(waiting.ended());

    // Setting the run bit again is enough to restart: the rate, format and tuning written before
    // the stop are still in place.
    bench.writeRegister(32, 0x0011);
    bench.advance(SamplesTime(kSlowType, 1));
    ASSERT_TRUE(waiting.waitEnded());
    ExpectCounter32(waiting.data(), 0);
    // The delivered count restarts with the run as well: 8 bytes, without the 80 read before the
    // stop.
    EXPECT_EQ(bench.receiver().channel(1).DeliveredBytes, kSample);
}

// The phase advance per sample of a run of samples, in cycles, and the largest deviation from
// it.
struct PhaseSteps {
    double Mean;
    double Spread;
};

// Takes the angle between neighbouring samples, so the amplitude cancels out. std::arg wraps to
// half a cycle either way, so only steps well inside -0.5 to 0.5 cycles average correctly, and the
// samples must not be zero. A tone 1 kHz off the tuning at 25,000 samples a second steps by 0.04.
PhaseSteps StepsOf(const std::vector<Complex>& samples) {
    std::vector<double> steps;
    for (size_t k = 1; k < samples.size(); ++k)
        steps.push_back(std::arg(samples[k] / samples[k - 1]) / (2 * std::numbers::pi));
    double mean = 0;
    for (double step : steps)
        mean += step / steps.size();
    // The largest deviation is kept, not an average, so that a single phase jump in a long run
    // still shows.
    double spread = 0;
    for (double step : steps)
        spread = std::max(spread, std::abs(step - mean));
    return {mean, spread};
}

constexpr uint32_t kTone = 10'000'000;
constexpr double kAmplitude = 0.25;

struct ToneCase {
    const char* Name;
    uint32_t Carrier;
    uint32_t Tuned;
    bool Inverted;
    double CyclesPerSample; // of the tone at type 0 (25,000 samples a second)
};

class ToneThroughTheOscillator : public testing::TestWithParam<ToneCase> {};

TEST_P(ToneThroughTheOscillator, AppearsAtTheOffsetFromTheTunedFrequency) {
    ReceiverHarness bench(ToneConfig(GetParam().Carrier, kAmplitude));
    bench.bringUp();
    StartStream(bench, 1, kSlowType, TuningWord(GetParam().Tuned, GetParam().Inverted, false));
    bench.advance(SamplesTime(kSlowType, 400));
    const std::vector<Complex> samples = Signal32(bench.bulkIn(kSamples1, 400 * kSample).Data);
    ASSERT_EQ(samples.size(), 400u);
    for (const Complex& sample : samples)
        ASSERT_NEAR(std::abs(sample), kAmplitude, 1e-8);
    const PhaseSteps steps = StepsOf(samples);
    EXPECT_NEAR(steps.Mean, GetParam().CyclesPerSample, 1e-6);
    EXPECT_LT(steps.Spread, 1e-7);
}

// The last case traced: 90 MHz folds to 100 - 90 = 10 MHz, 1 kHz below the tuned 10.001 MHz, which
// alone would give -0.04 cycles per sample; the inversion turns it into +0.04. Names become part
// of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Tunings, ToneThroughTheOscillator,
    testing::Values(ToneCase{"AtTheCentre", kTone, kTone, false, 0.0},
                    ToneCase{"OneKilohertzAbove", kTone, kTone - 1000, false, 1000.0 / 25000},
                    ToneCase{"OneKilohertzBelow", kTone, kTone + 1000, false, -1000.0 / 25000},
                    ToneCase{"InvertedMirrors", kTone, kTone - 1000, true, -1000.0 / 25000},
                    // 90 MHz seen folded at 100 MHz minus itself, tuned there with inversion
                    // for 1 kHz below it.
                    ToneCase{"FromTheSecondZone", 90'000'000, 10'001'000, true, 1000.0 / 25000}),
    [](const testing::TestParamInfo<ToneCase>& info) { return info.param.Name; });

TEST(Streams, ToneOutsideThePassbandIsNotThere) {
    ReceiverHarness bench(ToneConfig(kTone, kAmplitude));
    bench.bringUp();
    // Half of the 20 kHz width is 10,000 Hz, so the tone lies one hertz outside. The samples must
    // be exactly zero: the tone is left out, not attenuated.
    StartStream(bench, 1, kSlowType, TuningWord(kTone + 10'001, false, false)); // 20 kHz wide
    bench.advance(SamplesTime(kSlowType, 50));
    for (const Complex& sample : Signal32(bench.bulkIn(kSamples1, 50 * kSample).Data))
        ASSERT_EQ(sample, Complex(0, 0));
}

TEST(Streams, PhaseWordTurnsTheToneAndBothChannelsSeeOneCarrier) {
    // Type 20 runs on either channel; both start at one instant, one with 90 degrees more.
    ReceiverHarness bench(ToneConfig(kTone + 300'000, kAmplitude));
    bench.bringUp();
    const uint32_t word = TuningWord(kTone, false, false);
    // The clock must not move between the two starts, or the channels would sample the tone at
    // different instants and the phase difference would no longer be 90 degrees alone.
    StartStream(bench, 0, 20, word, PhaseShiftWord(0));
    StartStream(bench, 1, 20, word, PhaseShiftWord(90));
    bench.advance(SamplesTime(20, 64));
    const auto a = Signal32(bench.bulkIn(kSamples0, 64 * kSample).Data);
    const auto b = Signal32(bench.bulkIn(kSamples1, 64 * kSample).Data);
    ASSERT_EQ(a.size(), 64u);
    ASSERT_EQ(b.size(), 64u);
    // Dividing the samples pairwise cancels the tone's own 300 kHz rotation and leaves the quarter
    // turn of the phase word.
    for (size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR(std::arg(b[k] / a[k]), std::numbers::pi / 2, 1e-7) << k;
}

TEST(Streams, RetuningIsPhaseContinuous) {
    ReceiverHarness bench(ToneConfig(kTone, kAmplitude));
    bench.bringUp();
    StartStream(bench, 1, kSlowType, TuningWord(kTone - 1000, false, false));
    bench.advance(SamplesTime(kSlowType, 100));
    bench.writeWord(33, TuningWord(kTone - 2000, false, false)); // from sample 100 on
    bench.advance(SamplesTime(kSlowType, 100));
    const auto samples = Signal32(bench.bulkIn(kSamples1, 200 * kSample).Data);
    ASSERT_EQ(samples.size(), 200u);
    // Both ranges contain sample 100. The step from 99 to 100 still belongs to the old tuning at
    // 0.04 cycles and the step from 100 to 101 is the first at 0.08, so a phase jump at the change
    // would widen one of the spreads.
    const PhaseSteps before = StepsOf({samples.begin(), samples.begin() + 101});
    const PhaseSteps after = StepsOf({samples.begin() + 100, samples.end()});
    EXPECT_NEAR(before.Mean, 1000.0 / 25000, 1e-6);
    EXPECT_LT(before.Spread, 1e-7) << "no jump at the change";
    EXPECT_NEAR(after.Mean, 2000.0 / 25000, 1e-6);
    EXPECT_LT(after.Spread, 1e-7);
}

TEST(Streams, NoiseIsBoundedAndFixedPerSampleIndex) {
    ReceiverConfig config = TestConfig();
    config.Tones.clear();
    config.NoiseAmplitude = 1.0 / 256;
    config.NoiseSeed = 42;
    ReceiverHarness whole(config);
    ReceiverHarness pieces(config);
    for (ReceiverHarness* bench : {&whole, &pieces}) {
        bench->bringUp();
        StartStream(*bench, 1, kSlowType, 0);
        bench->advance(SamplesTime(kSlowType, 64));
    }
    const std::vector<uint8_t> once = whole.bulkIn(kSamples1, 64 * kSample).Data;
    std::vector<uint8_t> cut;
    // The lengths add up to 512 bytes, the same 64 samples, but cut through samples and
    // components. Equal bytes show that the noise depends on seed and sample index and not on how
    // the stream is read.
    for (uint32_t length : {3u, 100u, 8u, 401u})
        for (uint8_t byte : pieces.bulkIn(kSamples1, length).Data)
            cut.push_back(byte);
    EXPECT_EQ(once, cut);

    double largest = 0;
    std::set<int64_t> values;
    for (const auto& [i, q] : Pairs<int32_t>(once)) {
        largest = std::max({largest, std::abs(i * 0x1p-31), std::abs(q * 0x1p-31)});
        values.insert(i);
    }
    // The upper limit is the configured amplitude. The two checks after it keep silence, a far too
    // weak signal or a few repeating values from passing.
    EXPECT_LE(largest, 1.0 / 256);
    EXPECT_GT(largest, 0.5 / 256);
    EXPECT_GT(values.size(), 60u);
}

} // namespace
} // namespace k317usb_test
