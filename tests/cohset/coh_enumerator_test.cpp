// Coherent-set discovery over fake receivers on synchronisation lines.
#include <gtest/gtest.h>
#include <k317win32_test.h>

#include <string>
#include <vector>

#include "cohset/coh_enumerator.h"
#include "tests/cohset/line_receivers.h"

namespace {

// Each set's members by serial number, in member order.
std::vector<std::vector<std::string>> Sets(CCohEnumerator& enumerator) {
    std::vector<std::vector<std::string>> sets;
    for (uint32_t set = 0; set < enumerator.GetCount(); ++set) {
        uint32_t count = 0;
        // The first call is meant to fail: with room for 0 it writes back the member count, which
        // sizes the vector for the second call. This works because a listed set is never empty.
        EXPECT_FALSE(enumerator.GetDeviceSetInfo(set, nullptr, &count));
        std::vector<DeviceInfo> records(count);
        EXPECT_TRUE(enumerator.GetDeviceSetInfo(set, records.data(), &count));
        std::vector<std::string>& members = sets.emplace_back();
        for (const DeviceInfo& record : records) {
            members.push_back(record.SerialNumber);
        }
    }
    return sets;
}

using SetList = std::vector<std::vector<std::string>>;

TEST(CohEnumeratorTest, FindsNothingWithoutTwoReceiversOnALine) {
    {
        CCohEnumerator none(kLineReceivers);
        EXPECT_EQ(none.GetCount(), 0u);
    }
    SyncLine line;
    FakeSyncReceiver alone("A", &line);
    CCohEnumerator one(kLineReceivers);
    // Discovery runs in the constructor, which has no return value, so the last error tells how it
    // went. Finding no set counts as success.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(one.GetCount(), 0u);
    // It was tested all the same: opened, powered, armed, fired and closed again.
    EXPECT_EQ(alone.Driver().Fires, 1);
    // Listing and testing each open the receiver, so the check is that closings match openings,
    // not that there is a fixed number of them.
    EXPECT_EQ(alone.Driver().Closes, alone.Driver().Opens.load());
}

TEST(CohEnumeratorTest, GroupsReceiversByLineInEnumerationOrderOfTheirFirstMember) {
    SyncLine first;
    SyncLine second;
    // The two lines are interleaved in the order A, C, B, D, with an unwired receiver in between.
    // Grouping neighbours would give wrong sets; only the line tells that B belongs to A and D to
    // C.
    FakeSyncReceiver a("A", &first);
    FakeSyncReceiver c("C", &second);
    FakeSyncReceiver b("B", &first);
    FakeSyncReceiver unwired("U");
    FakeSyncReceiver d("D", &second);

    CCohEnumerator enumerator(kLineReceivers);

    EXPECT_EQ(Sets(enumerator), (SetList{{"A", "B"}, {"C", "D"}}));
    // One firing per set and one for the receiver that shares no line.
    for (FakeSyncReceiver* receiver : {&a, &c, &unwired}) {
        EXPECT_EQ(receiver->Driver().Fires, 1) << receiver->Driver().Name;
    }
    // B and D were already found by the firings of A and C, so they are never fired themselves.
    for (FakeSyncReceiver* receiver : {&b, &d}) {
        EXPECT_EQ(receiver->Driver().Fires, 0) << receiver->Driver().Name;
        EXPECT_FALSE(receiver->Driver().IsOpen());
    }
}

// A receiver whose firing reached nobody, itself included, stays untested and joins the next
// chain behind that chain's head, although it comes first in enumeration order.
TEST(CohEnumeratorTest, AReceiverThatFiredUnseenJoinsALaterChain) {
    SyncLine line;
    FakeSyncReceiver mute("M", &line);
    FakeSyncReceiver b("B", &line);
    FakeSyncReceiver c("C", &line);
    // This must be set before the enumerator is made, as its constructor does the testing. M fires
    // first and nobody sees it, so it stays in the list. B fires next and reaches M and C, which
    // gives the order B, M, C.
    mute.Driver().IgnoresFiring = true;

    CCohEnumerator enumerator(kLineReceivers);

    EXPECT_EQ(Sets(enumerator), (SetList{{"B", "M", "C"}}));
}

TEST(CohEnumeratorTest, LeavesOutReceiversThatCannotBeOpenedOrPowered) {
    SyncLine line;
    FakeSyncReceiver a("A", &line);
    FakeSyncReceiver held("H", &line);
    FakeSyncReceiver dead("X", &line);
    FakeSyncReceiver b("B", &line);
    dead.Driver().PowerError = ERROR_GEN_FAILURE;
    // Share mode 0 keeps H out of reach of discovery, while X can be opened but fails to power up.
    // Only A and B remain to form a set.
    HANDLE other = CreateFileA(held.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The baseline is taken after the other handle was opened, so the later comparison covers
    // discovery alone.
    const size_t handles = k317test::OpenHandleCount();

    CCohEnumerator enumerator(kLineReceivers);

    EXPECT_EQ(Sets(enumerator), (SetList{{"A", "B"}}));
    EXPECT_EQ(held.Driver().Opens, 1);    // only the other handle's
    EXPECT_EQ(dead.Driver().Opens, 2);    // listed, then tested
    EXPECT_FALSE(dead.Driver().IsOpen()); // its receiver object was destroyed at once
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    CloseHandle(other);
}

TEST(CohEnumeratorTest, EnumerateReplacesThePreviousResult) {
    SyncLine line;
    FakeSyncReceiver a("A", &line);
    auto b = std::make_unique<FakeSyncReceiver>("B", &line);
    CCohEnumerator enumerator(kLineReceivers);
    ASSERT_EQ(enumerator.GetCount(), 1u);

    // With B gone, A is alone on its line. The next enumeration must drop the old set and still
    // succeed with none found.
    b.reset();
    EXPECT_TRUE(enumerator.Enumerate());
    EXPECT_EQ(enumerator.GetCount(), 0u);
    FakeSyncReceiver c("C", &line);
    FakeSyncReceiver d("D", &line);
    EXPECT_TRUE(enumerator.Enumerate());
    // A appears once, together with the two new receivers: results are replaced, not added to the
    // earlier ones.
    EXPECT_EQ(Sets(enumerator), (SetList{{"A", "C", "D"}}));
}

TEST(CohEnumeratorTest, GetDeviceSetInfoChecksItsArgumentsAndAnswersTheNeededCount) {
    SyncLine line;
    FakeSyncReceiver a("A", &line);
    FakeSyncReceiver b("B", &line);
    CCohEnumerator enumerator(kLineReceivers);
    DeviceInfo records[2];
    uint32_t count = 0;

    // Too little room comes before the buffer check, with the member count written back.
    EXPECT_FALSE(enumerator.GetDeviceSetInfo(0, nullptr, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(count, 2u);
    count = 1;
    EXPECT_FALSE(enumerator.GetDeviceSetInfo(0, records, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(count, 2u);

    count = 5;
    // Room for 5 is enough for 2 members, so the size check passes and the null buffer is what
    // gets refused.
    EXPECT_FALSE(enumerator.GetDeviceSetInfo(0, nullptr, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // There is one set, at index 0, so 1 is the first index out of range.
    EXPECT_FALSE(enumerator.GetDeviceSetInfo(1, records, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(enumerator.GetDeviceSetInfo(0, records, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The count is not set again after the refusals, so they must have left it large enough for
    // this call.
    EXPECT_TRUE(enumerator.GetDeviceSetInfo(0, records, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(records[1].DevicePath, b.Path().c_str());
    // Unary plus compares a promoted copy, so the macro need not bind a reference to the record's
    // field.
    EXPECT_EQ(+records[1].DDC1TypeCount, 33u);
}

TEST(CohEnumeratorTest, CountsReferencesAndDeletesItselfAtZero) {
    // The object is made with new because it deletes itself when the count reaches 0; the pointer
    // is invalid after the last line.
    auto* enumerator = new CCohEnumerator(kLineReceivers);
    EXPECT_EQ(enumerator->AddRef(), 2u);
    EXPECT_EQ(enumerator->Release(), 1u);
    EXPECT_EQ(enumerator->Release(), 0u); // a leak here shows under AddressSanitizer
}

} // namespace
