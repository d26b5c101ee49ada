// The synchronisation line: arming holds a run and new oscillator words until a trigger, and
// firing reaches every armed receiver on the line at one instant.
#include "receiver_harness.h"

#include <k317usb_sync_line.h>

#include "engine/transport/start_params.h"
#include "engine/transport/tuning_word.h"

namespace k317usb_test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSyncRegister = 5;
constexpr uint16_t kArm = 1;
constexpr uint16_t kFire = 2;
constexpr uint32_t kType = 0; // 25,000 samples a second on channel 1
constexpr auto kSampleTime = 40us;
constexpr uint32_t kSample = 8;

// Receivers on one clock, each on the line given (or none).
class Receivers {
public:
    // The configuration is taken by value because its Line is changed for each receiver. All
    // harnesses get the same clock, so one advance() moves every receiver by the same interval.
    Receivers(ReceiverConfig config, std::vector<std::shared_ptr<SyncLine>> lines) {
        for (auto& line : lines) {
            config.Line = line;
            benches_.push_back(std::make_unique<ReceiverHarness>(config, clock_));
            benches_.back()->bringUp();
        }
    }
    ReceiverHarness& operator[](size_t i) { return *benches_[i]; }
    void advance(std::chrono::nanoseconds interval) { clock_->advance(interval); }

    void armAll() {
        for (auto& bench : benches_)
            bench->writeRegister(kSyncRegister, kArm);
    }
    // Reads the sync register of each receiver in order: 1 while it is armed, 0 once a trigger or
    // a disarm has released it.
    std::vector<uint16_t> syncStates() {
        std::vector<uint16_t> states;
        for (auto& bench : benches_)
            states.push_back(bench->readRegister(kSyncRegister));
        return states;
    }

private:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::vector<std::unique_ptr<ReceiverHarness>> benches_;
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a function
// that returns one.
StartParams Params(uint32_t tuningWord) {
    StartParams params{};
    EXPECT_TRUE(BuildStartParams(1, kType, 32, tuningWord, 0, params));
    return params;
}

TEST(SyncLine, FiringReachesTheArmedReceiversOfItsLineOnly) {
    const auto line = std::make_shared<SyncLine>();
    // Receivers 0 and 1 share a line, 2 has none and 3 has one to itself.
    Receivers receivers(TestConfig(), {line, line, nullptr, std::make_shared<SyncLine>()});
    EXPECT_EQ(receivers.syncStates(), (std::vector<uint16_t>{0, 0, 0, 0}));
    receivers.armAll();
    EXPECT_EQ(receivers.syncStates(), (std::vector<uint16_t>{1, 1, 1, 1}));

    // A receiver on no line reaches nobody, not even itself; one alone on a line sees itself.
    receivers[2].writeRegister(kSyncRegister, kFire);
    EXPECT_EQ(receivers.syncStates(), (std::vector<uint16_t>{1, 1, 1, 1}));
    receivers[3].writeRegister(kSyncRegister, kFire);
    EXPECT_EQ(receivers.syncStates(), (std::vector<uint16_t>{1, 1, 1, 0}));
    // Fired from receiver 1, the trigger releases receiver 0 as well as the one that fired, while
    // receiver 2 stays armed.
    receivers[1].writeRegister(kSyncRegister, kFire);
    EXPECT_EQ(receivers.syncStates(), (std::vector<uint16_t>{0, 0, 1, 0}));
    EXPECT_FALSE(receivers[0].receiver().syncArmed());
    EXPECT_TRUE(receivers[2].receiver().syncArmed());
}

TEST(SyncLine, ArmedRunsStartTogetherAtTheTrigger) {
    ReceiverConfig config = TestConfig();
    config.Pattern = SamplePattern::Counter;
    const auto line = std::make_shared<SyncLine>();
    Receivers receivers(config, {line, line});
    receivers.armAll();
    receivers[0].programChannel(1, Params(0));
    receivers.advance(3us);
    // Programmed 3 us after the first receiver. Without the arming the two runs would start that
    // far apart.
    receivers[1].programChannel(1, Params(0));
    EXPECT_TRUE(receivers[1].receiver().channel(1).WaitingForTrigger);
    EXPECT_FALSE(receivers[1].receiver().channel(1).Running);

    // This is 25 sample times. If a held run already counted samples, the 100 read below would not
    // end at index 99.
    receivers.advance(1ms);
    receivers[0].writeRegister(kSyncRegister, kFire);
    receivers.advance(100 * kSampleTime);
    // Exactly 100 samples since the trigger on each, from sample 0.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(receivers[i].receiver().channel(1).Running);
        const Result read = receivers[i].bulkIn(kSamples1, 100 * kSample);
        ASSERT_EQ(read.Status, TransferStatus::Success);
        ASSERT_EQ(read.Data.size(), 100 * kSample);
        EXPECT_EQ(read.Data[99 * kSample], 99);
        PendingTransfer next(kSamples1, std::vector<uint8_t>(kSample));
        // A read that stays pending shows that there is no sample 101 yet, so the run did not
        // start before the trigger.
        EXPECT_TRUE(next.submit(receivers[i].receiver())) << "receiver " << i;
        // Nothing else would end this read, as the clock stands still; it is aborted before next
        // goes out of scope.
        receivers[i].receiver().abortEndpoint(kSamples1);
    }
}

TEST(SyncLine, ReceiversOnALineSampleOneSignalAndRetuneAtOneSample) {
    ReceiverConfig config = TestConfig();
    // Tuned to 10 MHz, the first tone alone would give a constant signal. The second, 3 kHz
    // higher, makes samples differ, so that a shift between the receivers would show.
    config.Tones = {{10'000'000, 0.25}, {10'003'000, 0.125}};
    config.NoiseAmplitude = 0;
    const auto line = std::make_shared<SyncLine>();
    Receivers receivers(config, {line, line});
    receivers.armAll();
    for (size_t i = 0; i < 2; ++i) {
        receivers[i].programChannel(1, Params(TuningWord(10'000'000, false, false)));
        receivers.advance(7us);
    }
    receivers[1].writeRegister(kSyncRegister, kFire);

    // Retuned between two samples on one and several samples later on the other: both change
    // at the trigger.
    receivers.advance(50 * kSampleTime);
    // Arming again does not stop the running streams; it only holds back the tuning words written
    // from here on.
    receivers.armAll();
    receivers[0].writeWord(33, TuningWord(10'002'000, false, false));
    receivers.advance(5 * kSampleTime + 13us);
    receivers[1].writeWord(33, TuningWord(10'002'000, false, false));
    EXPECT_EQ(receivers[0].receiver().channel(1).TuningWord, TuningWord(10'000'000, false, false))
        << "held until the trigger";
    receivers.advance(20 * kSampleTime);
    receivers[0].writeRegister(kSyncRegister, kFire);
    receivers.advance(100 * kSampleTime);

    // By now 50 + 5 + 20 + 100 = 175 sample times and 13 us have passed since the start, so 170
    // samples are ready. The trigger for the new tuning fell 75 sample times and 13 us in, so the
    // comparison covers the signal before and after it.
    const Result a = receivers[0].bulkIn(kSamples1, 170 * kSample);
    const Result b = receivers[1].bulkIn(kSamples1, 170 * kSample);
    ASSERT_EQ(a.Data.size(), 170 * kSample);
    EXPECT_EQ(a.Data, b.Data);
    // Two streams of constant samples would also be equal, so the signal has to change from one
    // sample to the next.
    EXPECT_NE(std::vector<uint8_t>(a.Data.begin(), a.Data.begin() + 8),
              std::vector<uint8_t>(a.Data.begin() + 8, a.Data.begin() + 16))
        << "the signal moves";
}

TEST(SyncLine, DisarmingReleasesWhatWaited) {
    ReceiverHarness bench;
    bench.bringUp();
    bench.writeRegister(kSyncRegister, kArm);
    bench.programChannel(1, Params(0));
    EXPECT_FALSE(bench.receiver().channel(1).Running);
    // Clearing the arm bit without firing starts the held run at once, with no movement of the
    // clock in between.
    bench.writeRegister(kSyncRegister, 0);
    EXPECT_TRUE(bench.receiver().channel(1).Running);
    EXPECT_EQ(bench.readRegister(kSyncRegister), 0);
}

} // namespace
} // namespace k317usb_test
