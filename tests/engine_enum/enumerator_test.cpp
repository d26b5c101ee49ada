/*
 * Checks how CEnumerator lists receivers and how the record helpers fill and match a DeviceInfo,
 * using fake receivers that stay registered while they are in scope. A test first sets up its
 * fakes, then lets GetCount or Enumerate scan them, and compares the copied records, the last
 * error and the fakes' open counts with what it set up. GetCount scans on its own when no list
 * exists yet, while a later change among the receivers shows up only after another Enumerate. The
 * recorded message boxes outlive a single test, so the fixture resets them on both sides.
 */
#include <gtest/gtest.h>
#include <k317win32_test.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/enum/device_record.h"
#include "engine/enum/enumerator.h"
#include "tests/engine_enum/fake_receiver.h"

namespace {

// Sizes the vector by GetCount, which may run the first scan, and copies record by record. A
// refused copy is a non-fatal failure, so callers still get a vector of the counted length.
std::vector<DeviceInfo> Records(CEnumerator& enumerator) {
    std::vector<DeviceInfo> records(enumerator.GetCount());
    for (uint32_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(enumerator.GetDeviceInfo(i, &records[i], sizeof(DeviceInfo)));
    }
    return records;
}

class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override { k317test::ResetMessageBoxes(); }
    void TearDown() override { k317test::ResetMessageBoxes(); }
};

TEST_F(EnumeratorTest, ListsEveryPresentFreeReceiverWithItsRecord) {
    FakeReceiver usb2("AB000001", 0);
    FakeReceiver usb3("AB000002", 1);

    CEnumerator enumerator;

    ASSERT_EQ(enumerator.GetCount(), 2u);
    auto records = Records(enumerator);
    EXPECT_STREQ(records[0].DevicePath, usb2.path().c_str());
    EXPECT_STREQ(records[0].SerialNumber, "AB000001");
    // The unary plus makes a temporary value: EXPECT_EQ binds its arguments by reference, which a
    // wider field of the packed 283-byte record may not be aligned for. It also prints a byte as a
    // number.
    EXPECT_EQ(+records[0].Interface, 0);
    EXPECT_EQ(+records[0].DDC1TypeCount, 24u);
    EXPECT_EQ(+records[1].Interface, 1);
    EXPECT_EQ(+records[1].DDC1TypeCount, 33u);
    // The second version word of the identity block comes first in the record.
    EXPECT_EQ(+records[0].VersionB, 0x0304);
    EXPECT_EQ(+records[0].VersionA, 0x0102);
    EXPECT_EQ(+records[0].ReservedByte, 0);
    EXPECT_EQ(+records[0].ReservedWord, 1u);
    // Every receiver was opened once and closed again.
    for (FakeReceiver* receiver : {&usb2, &usb3}) {
        EXPECT_EQ(receiver->driver().opens, 1);
        EXPECT_EQ(receiver->driver().closes, 1);
    }
}

TEST_F(EnumeratorTest, LeavesOutReceiversThatAreBusyAbsentOrSilent) {
    FakeReceiver listed("AB000001");
    FakeReceiver busy("AB000002");
    FakeReceiver absent("AB000003");
    FakeReceiver silent("AB000004");
    absent.setPresent(false);
    silent.driver().answersIdentity = false;
    // Holds the receiver's single allowed open, so the scan's own attempt gets ERROR_BUSY. The
    // handle must stay open until Enumerate has returned.
    HANDLE other = CreateFileA(busy.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);

    CEnumerator enumerator;
    EXPECT_TRUE(enumerator.Enumerate());
    CloseHandle(other);

    // The busy receiver is free again by now, so a count of 1 also shows that GetCount reads the
    // kept list and does not scan again.
    ASSERT_EQ(enumerator.GetCount(), 1u);
    EXPECT_STREQ(Records(enumerator)[0].SerialNumber, "AB000001");
    EXPECT_EQ(absent.driver().opens, 0);
    // Compares the two counters instead of fixing a number: however often the silent receiver was
    // opened, each open must have been closed.
    EXPECT_EQ(silent.driver().closes, silent.driver().opens.load());
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
}

TEST_F(EnumeratorTest, ReportsAnotherDriverVersionAndLeavesThatReceiverOut) {
    FakeReceiver newer("AB000001");
    FakeReceiver mute("AB000002");
    newer.driver().version = 2;
    mute.driver().answersVersion = false; // counts as version 0

    CEnumerator enumerator;

    EXPECT_EQ(enumerator.GetCount(), 0u);
    auto boxes = k317test::MessageBoxCalls();
    // One box per mismatched receiver: version 2 and the missing answer both differ from the
    // accepted version 1.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Mismatched K317 device driver detected.\n"
                             "Please be sure both driver and API are from the same release.");
    EXPECT_EQ(boxes[0].caption, "K317API");
}

TEST_F(EnumeratorTest, CopiesOnlyExistingRecordsIntoBuffersOfExactlyOneRecord) {
    FakeReceiver receiver("AB000001");
    CEnumerator enumerator;
    ASSERT_EQ(enumerator.GetCount(), 1u);

    // One byte longer than a record, so that the refused size of 284 still describes real storage.
    unsigned char buffer[sizeof(DeviceInfo) + 1];
    struct Case {
        uint32_t index;
        void* buffer;
        uint32_t size;
    };
    // Sizes one below and one above 283, a null buffer, and index 1, which is the first index past
    // a list of one.
    for (const Case& c : {Case{0, buffer, 282}, Case{0, buffer, 284}, Case{0, nullptr, 283},
                          Case{1, buffer, 283}}) {
        SetLastError(0);
        EXPECT_FALSE(enumerator.GetDeviceInfo(c.index, c.buffer, c.size)) << c.size;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(enumerator.GetDeviceInfo(0, buffer, 283));
    // The refused calls left ERROR_INVALID_PARAMETER behind, so this shows that a successful copy
    // resets the last error.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(EnumeratorTest, WithNoReceiverListsNothingAndSucceeds) {
    CEnumerator enumerator;
    EXPECT_TRUE(enumerator.Enumerate());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(enumerator.GetCount(), 0u);
    DeviceInfo record;
    EXPECT_FALSE(enumerator.GetDeviceInfo(0, &record, sizeof(record)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(IsReceiverPresent());
}

TEST_F(EnumeratorTest, EachEnumerationReplacesTheList) {
    FakeReceiver first("AB000001");
    CEnumerator enumerator;
    ASSERT_EQ(enumerator.GetCount(), 1u);
    {
        // Lives only in this block: by the next scan it is unregistered, while the first receiver
        // is still registered but not present, so the list ends up empty.
        FakeReceiver second("AB000002");
        first.setPresent(false);
        EXPECT_TRUE(enumerator.Enumerate());
        ASSERT_EQ(enumerator.GetCount(), 1u);
        EXPECT_STREQ(Records(enumerator)[0].SerialNumber, "AB000002");
    }
    EXPECT_TRUE(enumerator.Enumerate());
    EXPECT_EQ(enumerator.GetCount(), 0u);
}

TEST_F(EnumeratorTest, TruncatesAPathTooLongForTheRecord) {
    FakeReceiver receiver("AB000001", 0, "USB\\K317\\" + std::string(300, 'x'));
    ASSERT_GT(receiver.path().size(), 259u);

    CEnumerator enumerator;

    ASSERT_EQ(enumerator.GetCount(), 1u);
    DeviceInfo record = Records(enumerator)[0];
    // 259 characters plus the terminator are what the record's path holds; the rest is cut off and
    // the receiver is still listed.
    EXPECT_EQ(std::string(record.DevicePath), receiver.path().substr(0, 259));
    EXPECT_STREQ(record.SerialNumber, "AB000001");
}

TEST_F(EnumeratorTest, ReferenceCountStartsAtOneAndReleaseToZeroDeletes) {
    // Allocated with new because the last Release deletes the object. The pointer must not be used
    // after the count goes 1, 2, 1, 0.
    auto* enumerator = new CEnumerator;
    EXPECT_EQ(enumerator->AddRef(), 2u);
    EXPECT_EQ(enumerator->Release(), 1u);
    EXPECT_EQ(enumerator->Release(), 0u); // freed: the sanitizer builds catch a leak or reuse
}

TEST(ReceiverPresence, NeedsAPresentInterfaceAndOpensNothing) {
    FakeReceiver receiver("AB000001");
    receiver.setPresent(false);
    EXPECT_FALSE(IsReceiverPresent());
    receiver.setPresent(true);
    EXPECT_TRUE(IsReceiverPresent());
    EXPECT_EQ(receiver.driver().opens, 0);
}

TEST(DeviceRecord, ConnectionDecidesTheNumberOfDdc1Types) {
    // Interface byte 0 gives 24 types; 1 and 2 both give 33, so the choice is between zero and the
    // other values tried, not a match on 1.
    for (auto [interfaceByte, types] : {std::pair{0, 24u}, {1, 33u}, {2, 33u}}) {
        DeviceConfig config = {};
        config.Interface = static_cast<uint8_t>(interfaceByte);
        DeviceInfo record = {};
        FillDeviceInfo(record, config);
        EXPECT_EQ(+record.DDC1TypeCount, types) << interfaceByte;
        EXPECT_EQ(+record.Interface, interfaceByte);
    }
}

TEST(DeviceRecord, SerialNumbersMatchWithoutRegardToLetterCase) {
    DeviceInfo record = {};
    std::strcpy(record.SerialNumber, "Ab12cD34");
    struct Case {
        const char* text;
        bool matches;
    };
    // A text one character shorter, one longer or empty must fail, so a matching prefix is not
    // enough.
    for (const Case& c : {Case{"Ab12cD34", true}, Case{"AB12CD34", true}, Case{"ab12cd34", true},
                          Case{"AB12CD3", false}, Case{"AB12CD345", false}, Case{"", false}}) {
        EXPECT_EQ(SerialNumberMatches(record, c.text), c.matches) << c.text;
    }
    // Only letters fold: '[' and '{' differ by the case bit too.
    std::strcpy(record.SerialNumber, "K317[1");
    // The K matches in either case, so the bracket decides: 0x5B with bit 0x20 set is 0x7B, and a
    // comparison that merely ignored that bit would accept it.
    EXPECT_FALSE(SerialNumberMatches(record, "k317{1"));
}

} // namespace
