// The simulated receiver keeps the nominal sample rate of every DDC type: blocks counted over
// a measured interval, with all 33 types streaming at once.
#include "engine/device/ddc_type_table.h"
#include "engine/transport/driver_demo.h"
#include "tests/engine_core/recording_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Instrumented builds generate samples several times slower: there the types above 5 MS/s are
// left out, so that what is measured is the pacing and not the speed of the build. Types stream
// together in batches of at most kBatchRate samples per second, so that the machine (shared
// with other tests) has the time to spare.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kMaxRate = 5'000'000;
constexpr uint32_t kBatchRate = 5'000'000;
#else
constexpr uint32_t kMaxRate = 40'000'000;
constexpr uint32_t kBatchRate = 40'000'000;
#endif

// One simulated receiver streaming one type, noting when each block arrives.
struct RateProbe {
    explicit RateProbe(uint32_t type) : Type(type), Transport(&Owner) {
        Owner.KeepSamples = 0;
        Owner.Hook = [this](uint32_t, void*, uint32_t) {
            auto now = Clock::now();
            if (Blocks++ == 0)
                First = now;
            Last = now;
        };
    }

    uint32_t Type;
    RecordingOwner Owner;
    CDriverDemo Transport;
    std::atomic<int> Blocks{0};
    Clock::time_point First, Last;
};

// Streams `types` at once for a while, then checks each one's rate.
void ExpectNominalRates(const std::vector<uint32_t>& types) {
    // Blocks of 20 ms, centred where no carrier is in band, so that the noise alone is made.
    constexpr uint32_t kBlocksPerSecond = 50;
    std::vector<std::unique_ptr<RateProbe>> probes;
    for (uint32_t type : types) {
        auto& probe = *probes.emplace_back(std::make_unique<RateProbe>(type));
        probe.Transport.ChangePower(TRUE);
        probe.Transport.SetDDCFrequency(0, 45'000'000);
        ASSERT_TRUE(probe.Transport.StartChannel(
            0, type, (DDCTypeTable[type].SampleRate + kBlocksPerSecond / 2) / kBlocksPerSecond));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (auto& probe : probes)
        probe->Transport.StopChannel(0);

    for (auto& probe : probes) {
        SCOPED_TRACE(probe->Type);
        ASSERT_GE(probe->Blocks, 10);
        double seconds = std::chrono::duration<double>(probe->Last - probe->First).count();
        double samples =
            static_cast<double>(probe->Transport.Stream(0).SamplesPerBuffer) * (probe->Blocks - 1);
        double ratio = samples / seconds / DDCTypeTable[probe->Type].SampleRate;
        // The generator paces each block from the previous wake-up with waits truncated to
        // whole milliseconds: a little fast or slow, never far off.
        EXPECT_GT(ratio, 0.8);
        EXPECT_LT(ratio, 1.1);
    }
}

TEST(DemoRate, EveryTypeStreamsAtItsNominalRate) {
    std::vector<uint32_t> batch;
    uint64_t batchRate = 0;
    for (uint32_t type = 0; type < kDDCTypeCount && DDCTypeTable[type].SampleRate <= kMaxRate;
         ++type) {
        if (!batch.empty() && batchRate + DDCTypeTable[type].SampleRate > kBatchRate) {
            ExpectNominalRates(batch);
            batch.clear();
            batchRate = 0;
        }
        batch.push_back(type);
        batchRate += DDCTypeTable[type].SampleRate;
    }
    ExpectNominalRates(batch);
}

} // namespace
