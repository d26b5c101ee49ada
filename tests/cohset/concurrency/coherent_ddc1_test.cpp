// The coherent DDC1 stream of a set, on simulated receivers and on fake receivers of one line:
// lock step, start and restart, failures, stalls and stops, the other streams' forwarding, and
// the operations that a set's own callback may not make.
#include <gtest/gtest.h>
#include <k317win32_test.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cohset/coh_device_set.h"
#include "tests/cohset/concurrency/set_recorder.h"

namespace {

constexpr uint32_t kSamples = 128; // about 5 ms of DDC1 type 0

size_t CycleCount(SetRecorder& recorder) {
    return recorder.Cycles().size();
}

bool WaitForCycles(SetRecorder& recorder, size_t count) {
    return Eventually([&] { return CycleCount(recorder) >= count; });
}

// A powered set of simulated members that count their blocks.
class SimulatedSetTest : public ::testing::Test {
protected:
    CountingMembers members;
    SetRecorder recorder{&members};
    CCohDeviceSet set{members};

    void Open(uint32_t count) {
        ASSERT_TRUE(set.Open(nullptr, count));
        ASSERT_TRUE(set.SetCallback(&recorder));
        ASSERT_TRUE(set.SetPower(TRUE));
    }
};

// A powered set of the three; member B's knobs make it fail.
class LineStreamTest : public ::testing::Test, protected LineOfThree {
protected:
    CountingMembers members;
    SetRecorder recorder{&members};
    CCohDeviceSet set{members};

    void SetUp() override {
        ASSERT_TRUE(set.Open(records, 3));
        ASSERT_TRUE(set.SetCallback(&recorder));
        ASSERT_TRUE(set.SetPower(TRUE));
        log.Take();
    }
};

TEST_F(SimulatedSetTest, EveryCallbackCarriesOneBlockOfEveryMemberInLockStep) {
    Open(3);
    ASSERT_TRUE(set.StartDDC1(kSamples));
    ASSERT_TRUE(WaitForCycles(recorder, 20));
    ASSERT_TRUE(set.StopDDC1());
    for (const SetRecorder::Cycle& cycle : recorder.Cycles()) {
        EXPECT_EQ(cycle.DeviceCount, 3u);
        EXPECT_EQ(cycle.NumberOfSamples, kSamples);
        EXPECT_EQ(cycle.BitsPerSample, 32u);
        EXPECT_TRUE(cycle.BuffersDistinct);
        EXPECT_TRUE(cycle.InLockStep);
    }
    EXPECT_TRUE(set.StopDDC1()); // stopping a stopped stream succeeds
}

TEST_F(SimulatedSetTest, ASetOfOneCallsBackForEveryBlock) {
    Open(1);
    ASSERT_TRUE(set.StartDDC1(kSamples));
    ASSERT_TRUE(WaitForCycles(recorder, 5));
    ASSERT_TRUE(set.StopDDC1());
    const auto cycles = recorder.Cycles();
    EXPECT_EQ(cycles.size(), members.Members[0]->Blocks.load());
    EXPECT_TRUE(std::all_of(cycles.begin(), cycles.end(),
                            [](const auto& cycle) { return cycle.DeviceCount == 1; }));
}

TEST_F(SimulatedSetTest, WithoutACallbackTheCyclesStillComplete) {
    Open(2);
    ASSERT_TRUE(set.SetCallback(nullptr));
    ASSERT_TRUE(set.StartDDC1(kSamples));
    // A member can bring its next block only once the cycle of its last one is over.
    EXPECT_TRUE(Eventually(
        [&] { return members.Members[0]->Blocks >= 5 && members.Members[1]->Blocks >= 5; }));
    ASSERT_TRUE(set.StopDDC1());
    EXPECT_TRUE(recorder.Cycles().empty());
}

TEST_F(SimulatedSetTest, AStartOnAnUnpoweredSetFailsWith21AndLeavesNothingBehind) {
    ASSERT_TRUE(set.Open(nullptr, 2));
    ASSERT_TRUE(set.SetCallback(&recorder));
    const size_t handles = k317test::OpenHandleCount();
    EXPECT_FALSE(set.StartDDC1(kSamples));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    ASSERT_TRUE(set.SetPower(TRUE));
    ASSERT_TRUE(set.StartDDC1(kSamples));
    EXPECT_TRUE(WaitForCycles(recorder, 2));
}

TEST_F(SimulatedSetTest, OtherStreamsReachTheCallbackWithTheirMembersIndex) {
    Open(2);
    ASSERT_TRUE(set.StartDDC1(kSamples));
    ASSERT_TRUE(set.StartDDC2(1, 256));
    ASSERT_TRUE(set.StartAudio(1, 512));
    ASSERT_TRUE(Eventually([&] {
        const auto audio = recorder.Audio();
        return !recorder.DDC2().empty() && !recorder.Processed().empty() &&
               std::count(audio.begin(), audio.end(), 12) > 0;
    }));
    // Once SetCallback has returned, the replaced callback is called no more.
    ASSERT_TRUE(set.SetCallback(nullptr));
    const size_t ddc2Calls = recorder.DDC2().size();
    const uint32_t blocks = members.Members[1]->Blocks;
    ASSERT_TRUE(Eventually([&] { return members.Members[1]->Blocks >= blocks + 5; }));
    ASSERT_TRUE(set.StopDDC1());

    EXPECT_EQ(recorder.DDC2().size(), ddc2Calls);
    for (uint32_t index : recorder.DDC2()) {
        EXPECT_EQ(index, 1u);
    }
    for (uint32_t index : recorder.Processed()) {
        EXPECT_EQ(index, 1u);
    }
    for (uint32_t call : recorder.Audio()) {
        EXPECT_EQ(call / 10, 1u);
        EXPECT_LE(call % 10, 2u);
    }
}

TEST_F(SimulatedSetTest, AMembersPlaybackRequestIsRefusedAndItsBufferLeftAlone) {
    Open(1);
    CountingMember& member = *members.Members[0];
    int16_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(member.DDC1PlaybackStreamCallback(&member, buffer, 2, 16));
    EXPECT_EQ(buffer[7], 8);
}

// A set's callback runs on a member's stream thread, which stopping, powering off, closing or
// restarting the set would have to join, and holds the set's callback lock shared: those calls
// are refused there with 170 and the stream carries on.
TEST_F(SimulatedSetTest, ASetsOwnCallbackCannotStopCloseOrReplaceIt) {
    Open(2);
    std::vector<std::pair<std::string, DWORD>> refusals;
    recorder.RunInNextCycle([&](ICohK317DeviceSet* own) {
        const std::vector<std::pair<std::string, std::function<BOOL()>>> calls = {
            {"StopDDC1", [&] { return own->StopDDC1(); }},
            {"StartDDC1", [&] { return own->StartDDC1(kSamples * 2); }},
            {"SetPower", [&] { return own->SetPower(FALSE); }},
            {"Close", [&] { return own->Close(); }},
            {"Open", [&] { return own->Open(nullptr, 1); }},
            {"SetCallback", [&] { return own->SetCallback(nullptr); }},
            {"Release", [&] { return own->Release() == 0; }},
        };
        for (const auto& [name, call] : calls) {
            SetLastError(0);
            refusals.emplace_back(name, call() ? ERROR_SUCCESS : GetLastError());
        }
    });
    ASSERT_TRUE(set.StartDDC1(kSamples));
    ASSERT_TRUE(WaitForCycles(recorder, 5));
    ASSERT_TRUE(set.StopDDC1());
    ASSERT_EQ(refusals.size(), 7u);
    for (const auto& [name, error] : refusals) {
        EXPECT_EQ(error, ERROR_BUSY) << name;
    }
    EXPECT_EQ(set.AddRef(), 2u); // the refused Release kept its reference
    set.Release();
}

TEST_F(LineStreamTest, AStartWithTheSameBlockSizeChangesNothingAnotherSizeRestarts) {
    ASSERT_TRUE(set.StartDDC1(kSamples));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"stream A", "stream B", "stream C", "arm A",
                                                    "arm B", "arm C", "fire A"}));
    ASSERT_TRUE(set.StartDDC1(kSamples));
    EXPECT_TRUE(log.Take().empty());

    ASSERT_TRUE(set.StartDDC1(kSamples * 2));
    const size_t before = CycleCount(recorder);
    ASSERT_TRUE(WaitForCycles(recorder, before + 3));
    ASSERT_TRUE(set.StopDDC1());
    EXPECT_EQ(recorder.Cycles().back().NumberOfSamples, kSamples * 2);
    const auto events = log.Take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "stream B"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "fire A"), 1);
}

// A stalled member holds the others at the join; the stop releases them.
TEST_F(LineStreamTest, AStopReleasesMembersWaitingForAStalledOne) {
    b.Driver().Stalls = true;
    ASSERT_TRUE(set.StartDDC1(kSamples));
    ASSERT_TRUE(Eventually(
        [&] { return members.Members[0]->Blocks >= 1 && members.Members[2]->Blocks >= 1; }));
    // Held at their first blocks: the cycle cannot complete.
    EXPECT_EQ(members.Members[0]->Blocks, 1u);
    EXPECT_EQ(members.Members[2]->Blocks, 1u);
    EXPECT_TRUE(set.StopDDC1());
    EXPECT_TRUE(recorder.Cycles().empty());
    EXPECT_EQ(members.Members[1]->Blocks, 0u);
}

// A member whose run fails stops its own stream; the set fails the start and stops the rest
// instead of holding them at the join for ever.
TEST_F(LineStreamTest, AMemberWhoseRunFailsFailsTheWholeStart) {
    const size_t handles = k317test::OpenHandleCount();
    b.Driver().RunError = ERROR_GEN_FAILURE;
    EXPECT_FALSE(set.StartDDC1(kSamples));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    const auto events = log.Take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "fire A"), 0);

    b.Driver().RunError = ERROR_SUCCESS;
    ASSERT_TRUE(set.StartDDC1(kSamples));
    EXPECT_TRUE(WaitForCycles(recorder, 3));
}

TEST(ParallelPowerTest, MembersPowerUpAtTheSameTime) {
    PowerRendezvous rendezvous;
    rendezvous.Expected = 4;
    SyncLine line;
    std::vector<std::unique_ptr<FakeSyncReceiver>> receivers;
    std::vector<DeviceInfo> records;
    for (const char* serial : {"A", "B", "C", "D"}) {
        receivers.push_back(std::make_unique<FakeSyncReceiver>(serial, &line));
        receivers.back()->Driver().Rendezvous = &rendezvous;
        records.push_back(receivers.back()->Record());
    }
    CCohDeviceSet set(kLineReceivers);
    ASSERT_TRUE(set.Open(records.data(), 4));
    EXPECT_TRUE(set.SetPower(TRUE));
    EXPECT_EQ(rendezvous.MostTogether, 4);
}

} // namespace
