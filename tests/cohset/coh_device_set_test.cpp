// The coherent set object: open and close, the operation patterns, power and the changes that
// take effect on every member at one trigger.
#include <gtest/gtest.h>
#include <k317win32_test.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cohset/coh_device_set.h"
#include "tests/cohset/line_receivers.h"

namespace {

// The count goes in as the room available and comes back as the number of members. Use this only
// for sets of up to 16: with more, the call fails and writes back a count larger than the vector.
std::vector<std::string> SerialNumbers(CCohDeviceSet& set) {
    uint32_t count = 16;
    std::vector<DeviceInfo> records(count);
    EXPECT_TRUE(set.GetDeviceInfos(records.data(), &count));
    std::vector<std::string> serials;
    for (uint32_t i = 0; i < count; ++i) {
        serials.push_back(records[i].SerialNumber);
    }
    return serials;
}

// LineOfThree is a base class, so its receivers are built before the set and destroyed after it.
// The set can therefore still close its members in its destructor.
class LineSetTest : public ::testing::Test, protected LineOfThree {
protected:
    CCohDeviceSet set{kLineReceivers};

    // Emptying the log at the end lets a test compare only the events of its own calls. A failed
    // ASSERT here leaves just this helper, not the test that called it.
    void OpenAndPower() {
        ASSERT_TRUE(set.Open(records, 3));
        ASSERT_TRUE(set.SetPower(TRUE));
        log.Take();
    }
};

TEST(CohDeviceSetTest, OpensSimulatedMembersUpToSixteen) {
    CCohDeviceSet set;
    uint32_t count = 0;
    ASSERT_TRUE(set.Open(nullptr, 3));
    EXPECT_TRUE(set.IsOpen());
    EXPECT_TRUE(set.GetDeviceCount(&count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(SerialNumbers(set), (std::vector<std::string>(3, "DEMO  ")));
    BOOL power = TRUE;
    EXPECT_TRUE(set.GetPower(&power));
    EXPECT_FALSE(power);

    // Opening an open set needs no Close first. A request for 40 simulated members is cut to 16
    // rather than refused.
    ASSERT_TRUE(set.Open(nullptr, 40));
    EXPECT_TRUE(set.GetDeviceCount(&count));
    EXPECT_EQ(count, 16u);

    EXPECT_FALSE(set.Open(nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(set.IsOpen()); // the open closed it first
}

TEST_F(LineSetTest, OpensTheCallersRecordsInOrderAllOrNone) {
    ASSERT_TRUE(set.Open(records, 3));
    EXPECT_EQ(SerialNumbers(set), (std::vector<std::string>{"A", "B", "C"}));
    set.Close();
    EXPECT_FALSE(a.Driver().IsOpen());

    // Holding B's path with share mode 0 makes the set's own attempt to open B fail, after A has
    // already been opened.
    HANDLE other = CreateFileA(b.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(set.Open(records, 3));
    EXPECT_EQ(GetLastError(), ERROR_BUSY); // the second member's error
    EXPECT_FALSE(set.IsOpen());
    EXPECT_FALSE(a.Driver().IsOpen()); // the first member was closed again
    // The one opening counted for C is from the successful Open at the start of this test.
    EXPECT_EQ(c.Driver().Opens, 1);    // the third was never tried
    CloseHandle(other);

    EXPECT_FALSE(set.Open(records, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LineSetTest, OpensTheFirstSetThatDiscoveryFinds) {
    FakeSyncReceiver alone("U");
    // A count of 0 is accepted with this marker because discovery decides the number of members;
    // with the caller's records or simulated members 0 is refused.
    ASSERT_TRUE(set.Open(K317_FIRST_DEVICE_SET, 0));
    EXPECT_EQ(SerialNumbers(set), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(alone.Driver().IsOpen());
}

TEST(CohDeviceSetTest, OpeningTheFirstSetFailsWith2WhenNoneIsFound) {
    // One receiver alone on a line and one on no line make no pair, so discovery has nothing to
    // offer.
    SyncLine line;
    FakeSyncReceiver a("A", &line);
    FakeSyncReceiver unwired("U");
    CCohDeviceSet set(kLineReceivers);
    // The second value is the 32-bit all-ones pattern widened with zeros to pointer size. It has
    // to be recognised as a marker too, since treating it as the address of records would read
    // invalid memory.
    for (const DeviceInfo* first :
         {K317_FIRST_DEVICE_SET, reinterpret_cast<const DeviceInfo*>(uintptr_t{0xFFFFFFFF})}) {
        EXPECT_FALSE(set.Open(first, 2));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(set.IsOpen());
    }
}

// The first set found is taken whole, without the cap on requested members, and powers up
// although its power-on threads are more than one wait can take.
TEST(CohDeviceSetTest, TheFirstSetFoundMayHaveMoreMembersThanOneWaitTakes) {
    SyncLine line;
    std::vector<std::unique_ptr<FakeSyncReceiver>> receivers;
    // WaitForMultipleObjects takes at most 64 handles, so 65 is the smallest number of members
    // that needs more than one wait. It is also well above the 16 allowed for simulated members.
    for (int i = 0; i < 65; ++i) {
        receivers.push_back(std::make_unique<FakeSyncReceiver>("R" + std::to_string(i), &line));
    }
    CCohDeviceSet set(kLineReceivers);
    ASSERT_TRUE(set.Open(K317_FIRST_DEVICE_SET, 0));
    uint32_t count = 0;
    EXPECT_TRUE(set.GetDeviceCount(&count));
    EXPECT_EQ(count, 65u);
    EXPECT_TRUE(set.SetPower(TRUE));
    BOOL power = FALSE;
    EXPECT_TRUE(set.GetPower(&power));
    EXPECT_TRUE(power);
}

// Every operation but those that need no members fails with 6 on a closed set; on an open
// set, a member index equal to the member count fails with 87.
TEST(CohDeviceSetTest, ClosedSetsAndIndicesOutOfRangeAreRefused) {
    CCohDeviceSet set;
    uint32_t count = 7;
    BOOL flag = FALSE;
    double value = 0.0;
    DeviceInfo record;
    // Asking a closed set for its count is allowed: the 7 is overwritten with 0.
    EXPECT_TRUE(set.GetDeviceCount(&count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(set.IsOpen());
    // The lambdas capture nothing, so they convert to plain function pointers and fit one table.
    // SetGain names member 0, which a closed set does not have, yet 6 is expected and not 87: the
    // closed state is checked before the index.
    const std::vector<std::pair<const char*, BOOL (*)(CCohDeviceSet&)>> closed = {
        {"IsDeviceConnected", [](CCohDeviceSet& s) { return s.IsDeviceConnected(); }},
        {"SetPower", [](CCohDeviceSet& s) { return s.SetPower(TRUE); }},
        {"GetPower",
         [](CCohDeviceSet& s) {
             BOOL p;
             return s.GetPower(&p);
         }},
        {"SetInverted", [](CCohDeviceSet& s) { return s.SetInverted(TRUE); }},
        {"SetDDC1", [](CCohDeviceSet& s) { return s.SetDDC1(1); }},
        {"GetDDC1Count",
         [](CCohDeviceSet& s) {
             uint32_t n;
             return s.GetDDC1Count(&n);
         }},
        {"StartDDC1", [](CCohDeviceSet& s) { return s.StartDDC1(1024); }},
        {"StopDDC1", [](CCohDeviceSet& s) { return s.StopDDC1(); }},
        {"SetDDC1Frequency", [](CCohDeviceSet& s) { return s.SetDDC1Frequency(1000000); }},
        {"GetDeviceInfos",
         [](CCohDeviceSet& s) {
             uint32_t n = 1;
             DeviceInfo r;
             return s.GetDeviceInfos(&r, &n);
         }},
        {"SetGain", [](CCohDeviceSet& s) { return s.SetGain(0, 3.0); }},
    };
    for (const auto& [name, call] : closed) {
        SetLastError(0);
        EXPECT_FALSE(call(set)) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << name;
    }

    ASSERT_TRUE(set.Open(nullptr, 2));
    // With two members the valid indices are 0 and 1, so 2 is the first one refused.
    EXPECT_FALSE(set.GetDeviceInfo(2, &record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(set.SetDDC1Phase(2, 90.0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(set.GetGain(0xFFFFFFFF, &value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(set.GetPower(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(set.GetDeviceCount(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(set.IsDeviceConnected());
    EXPECT_TRUE(set.GetInverted(&flag));
}

TEST(CohDeviceSetTest, GetDeviceInfosAnswersTheNeededCountBeforeLookingAtTheBuffer) {
    CCohDeviceSet set;
    ASSERT_TRUE(set.Open(nullptr, 2));
    DeviceInfo records[2];
    uint32_t count = 1;
    // The two calls differ only in the count. Room for 1 is too little for 2 members, so the first
    // fails with the size error and writes back 2. With that 2 the second gets past the size check
    // and is refused for its null buffer.
    EXPECT_FALSE(set.GetDeviceInfos(nullptr, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(set.GetDeviceInfos(nullptr, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(set.GetDeviceInfos(records, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // More room than needed is accepted, and the count comes back as 2, the number of records
    // written.
    count = 9;
    EXPECT_TRUE(set.GetDeviceInfos(records, &count));
    EXPECT_EQ(count, 2u);
}

// Per-member operations reach the member they name and only that one.
TEST(CohDeviceSetTest, PerMemberOperationsReachTheNamedMember) {
    CCohDeviceSet set;
    ASSERT_TRUE(set.Open(nullptr, 3));
    // Each setting goes to one member only, and the loop then reads all three, so a value that
    // lands on a wrong member or spreads to its neighbours shows up.
    ASSERT_TRUE(set.SetGain(1, 12.0));
    ASSERT_TRUE(set.SetDDC1Phase(2, -90.0));
    ASSERT_TRUE(set.SetNotchFilterFrequency(2, 1, -1500));
    double gains[3];
    double phases[3];
    int32_t notch[3];
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(set.GetGain(i, &gains[i]));
        EXPECT_TRUE(set.GetDDC1Phase(i, &phases[i]));
        EXPECT_TRUE(set.GetNotchFilterFrequency(i, 1, &notch[i]));
    }
    EXPECT_EQ(gains[0], 0.0);
    EXPECT_EQ(gains[1], 12.0);
    EXPECT_EQ(phases[1], 0.0);
    EXPECT_EQ(phases[2], -90.0);
    EXPECT_EQ(notch[0], 0);
    EXPECT_EQ(notch[2], -1500);
}

TEST(CohDeviceSetTest, SetDDC1AppliesToEveryMemberAndPassesOnAMembersRefusal) {
    CCohDeviceSet set;
    ASSERT_TRUE(set.Open(nullptr, 2));
    ASSERT_TRUE(set.SetDDC1(7));
    uint32_t type = 0;
    DDCInfo info;
    EXPECT_TRUE(set.GetDDC1(&type, &info));
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(info.SampleRate, 125000u);
    // The info output is optional: null is accepted and the type is still answered.
    EXPECT_TRUE(set.GetDDC2(&type, nullptr));
    EXPECT_EQ(type, 5u);

    EXPECT_FALSE(set.SetDDC1(33));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The refused 33 must not replace the type in force, so 7 is read back.
    EXPECT_TRUE(set.GetDDC1(&type, nullptr));
    EXPECT_EQ(type, 7u);
}

TEST_F(LineSetTest, ArmsEveryMemberAppliesTheChangeOnEachThenFiresMemberZero) {
    OpenAndPower();
    // The order in the log is the rule to keep: all members are armed before the first gets the
    // change, and the single firing comes last. Firing earlier would let the trigger pass before
    // some members had their change waiting.
    ASSERT_TRUE(set.SetInverted(TRUE));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"arm A", "arm B", "arm C", "invert A",
                                                    "invert B", "invert C", "fire A"}));
    BOOL inverted = FALSE;
    EXPECT_TRUE(set.GetInverted(&inverted));
    EXPECT_TRUE(inverted);

    // No stream is running, so no tune events appear between arming and firing. The new frequency
    // is kept all the same, as the getter shows.
    ASSERT_TRUE(set.SetDDC1Frequency(60000000));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"arm A", "arm B", "arm C", "fire A"}));
    uint32_t frequency = 0;
    EXPECT_TRUE(set.GetDDC1Frequency(&frequency));
    EXPECT_EQ(frequency, 60000000u);
}

// Single members that fail are not reported: the change is meant to take effect at one trigger.
TEST_F(LineSetTest, ASynchronisedChangeSucceedsWhenAMemberFails) {
    OpenAndPower();
    // The stream has to run for a frequency change to reach the receivers as tune events, which is
    // where B is made to fail.
    ASSERT_TRUE(set.StartDDC1(1024));
    log.Take();
    b.Driver().FailsTuning = true;
    // An old error is planted to show that the call ends with ERROR_SUCCESS although B refuses.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(set.SetDDC1Frequency(11000000));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"arm A", "arm B", "arm C", "tune A",
                                                    "tune refused B", "tune C", "fire A"}));
    // The set answers with the frequency requested, even though B did not take it.
    uint32_t frequency = 0;
    EXPECT_TRUE(set.GetDDC1Frequency(&frequency));
    EXPECT_EQ(frequency, 11000000u);
    EXPECT_TRUE(set.StopDDC1());
}

TEST_F(LineSetTest, SetPowerChangesOnlyWhatIsNotInForce) {
    ASSERT_TRUE(set.Open(records, 3));
    EXPECT_TRUE(set.SetPower(FALSE)); // not powered: nothing to do
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(set.SetPower(2)); // any non-zero value is on
    BOOL power = FALSE;
    EXPECT_TRUE(set.GetPower(&power));
    // The 2 passed in is read back as TRUE, which is 1, so the value is normalised and not stored
    // as given.
    EXPECT_EQ(power, TRUE);
    a.Driver().PowerError = ERROR_GEN_FAILURE; // a second power-up would fail
    EXPECT_TRUE(set.SetPower(TRUE));
    EXPECT_TRUE(set.SetPower(FALSE));
    EXPECT_TRUE(set.GetPower(&power));
    EXPECT_FALSE(power);
}

TEST_F(LineSetTest, AFailedPowerUpLeavesEveryMemberOffWithThatMembersError) {
    ASSERT_TRUE(set.Open(records, 3));
    // Only B fails, while A and C power up, so the set has to undo a partial success.
    b.Driver().PowerError = ERROR_NOT_READY;
    EXPECT_FALSE(set.SetPower(TRUE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    BOOL power = TRUE;
    EXPECT_TRUE(set.GetPower(&power));
    EXPECT_FALSE(power);
    // The members that came up are taken down again; the one that failed never was up.
    std::vector<std::string> events = log.Take();
    // Sorting keeps the check independent of the order in which the members are powered down.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"power off A", "power off C"}));
    // This ERROR_NOT_READY is the refusal to start on an unpowered set; it merely has the same
    // code as B's planted error.
    EXPECT_FALSE(set.StartDDC1(1024));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST(CohDeviceSetTest, CountsReferencesAndClosesWhenReleasedToZero) {
    // The set is made with new because the last Release deletes it. It starts with a count of 1,
    // and it is released while powered and streaming, so that Release has to do the whole
    // shutdown.
    auto* set = new CCohDeviceSet;
    ASSERT_TRUE(set->Open(nullptr, 2));
    ASSERT_TRUE(set->SetPower(TRUE));
    ASSERT_TRUE(set->StartDDC1(512));
    EXPECT_EQ(set->AddRef(), 2u);
    EXPECT_EQ(set->Release(), 1u);
    EXPECT_EQ(set->Release(), 0u); // streams stopped, members closed, freed
}

} // namespace
