// The flat coherent-set interface: the set list, the handle table, the wrappers and the
// adapter of plain callback functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cohset/device_set_handle_table.h"
#include "cohset/device_set_list.h"
#include "cohset/flat_device_set.h"
#include "tests/cohset/line_receivers.h"

namespace {

namespace flat = FlatDeviceSet;

// Exercises the flat functions from listing sets, through opening, using and closing them by
// handle, to receiving their streams in plain functions. Failures show as an invalid handle or
// FALSE, with the reason in GetLastError. The handle table is shared by the tests of a process, so
// each test closes what it opened; a leftover set would shift the handle numbers that others
// expect. Lists are released through FreeDeviceSetList, which also takes null.
TEST(FlatDeviceSetTest, ListsNoSetAsAnEmptyListNotAsNull) {
    flat::DeviceSetList* list = flat::GetDeviceSetList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(list->SetCount, 0u);
    EXPECT_EQ(list->Sets, nullptr);
    flat::FreeDeviceSetList(list);
    flat::FreeDeviceSetList(nullptr);
}

TEST(FlatDeviceSetTest, ListsEverySetsRecordsBehindItsEntries) {
    SyncLine first;
    SyncLine second;
    FakeSyncReceiver a("A", &first);
    // The two lines are registered interleaved (A, C, B, D, E), so the grouping has to come from
    // the lines and not from the order of registration.
    FakeSyncReceiver c("C", &second);
    FakeSyncReceiver b("B", &first);
    FakeSyncReceiver d("D", &second);
    FakeSyncReceiver e("E", &second);
    CCohEnumerator enumerator(kLineReceivers);

    flat::DeviceSetList* list = flat::MakeDeviceSetList(enumerator);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->SetCount, 2u);
    ASSERT_EQ(list->Sets[0].DeviceCount, 2u);
    ASSERT_EQ(list->Sets[1].DeviceCount, 3u);
    // B was registered third but is the second record of the first set, whose members are A and B.
    EXPECT_STREQ(list->Sets[0].Devices[1].SerialNumber, "B");
    EXPECT_STREQ(list->Sets[1].Devices[2].SerialNumber, "E");
    // One allocation: the second set's records follow the first set's.
    EXPECT_EQ(list->Sets[1].Devices, list->Sets[0].Devices + 2);
    flat::FreeDeviceSetList(list);
}

TEST(FlatDeviceSetTest, HandlesCountFrom2048AndTheTableHoldsThirtyTwoSets) {
    std::vector<uint32_t> handles;
    // With 32 slots the handles run from 2048 to 2079.
    for (uint32_t i = 0; i < DeviceSetHandleTable::kSlotCount; ++i) {
        handles.push_back(flat::OpenDeviceSet(nullptr, 1));
        ASSERT_EQ(handles.back(), 2048 + i);
    }
    EXPECT_EQ(flat::OpenDeviceSet(nullptr, 1), flat::kInvalidHandle);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);

    // The lowest free slot is reused.
    ASSERT_TRUE(flat::CloseDeviceSet(2050));
    // Getting 2050 again also means that each value in handles names an open set, so the closing
    // loop below succeeds for all of them.
    EXPECT_EQ(flat::OpenDeviceSet(nullptr, 1), 2050u);
    for (uint32_t handle : handles) {
        EXPECT_TRUE(flat::CloseDeviceSet(handle));
    }
}

TEST(FlatDeviceSetTest, AFailedOpenLeavesNoTrace) {
    EXPECT_EQ(flat::OpenDeviceSet(nullptr, 0), flat::kInvalidHandle);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // No fake receiver exists in this test, so the search for a first set finds nothing.
    EXPECT_EQ(flat::OpenDeviceSet(K317_FIRST_DEVICE_SET, 0), flat::kInvalidHandle);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const uint32_t handle = flat::OpenDeviceSet(nullptr, 2);
    // The first handle of an empty table shows that the two failed opens kept no slot.
    EXPECT_EQ(handle, 2048u);
    EXPECT_TRUE(flat::CloseDeviceSet(handle));
}

TEST(FlatDeviceSetTest, HandlesThatAreNotOpenGiveError6Everywhere) {
    const uint32_t open = flat::OpenDeviceSet(nullptr, 1);
    const uint32_t closed = flat::OpenDeviceSet(nullptr, 1);
    ASSERT_TRUE(flat::CloseDeviceSet(closed));
    uint32_t count = 0;
    // 2047 lies just below the range and 2080 = 2048 + 32 just past it; closed lies inside the
    // range but its slot is free.
    for (uint32_t handle : {2047u, 2080u, closed, 1024u, 0xFFFFFFFFu}) {
        // Clears the code left by earlier calls, so the first check below sees what CloseDeviceSet
        // itself set.
        SetLastError(0);
        EXPECT_FALSE(flat::CloseDeviceSet(handle)) << handle;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << handle;
        EXPECT_FALSE(flat::GetDeviceCount(handle, &count)) << handle;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << handle;
        EXPECT_FALSE(flat::SetGain(handle, 0, 1.0)) << handle;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << handle;
        EXPECT_FALSE(flat::SetDeviceSetCallbacks(handle, nullptr, 0)) << handle;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << handle;
    }
    EXPECT_TRUE(flat::CloseDeviceSet(open));
}

TEST(FlatDeviceSetTest, WrappersPassArgumentsAndResultsThrough) {
    const uint32_t handle = flat::OpenDeviceSet(nullptr, 2);
    uint32_t count = 0;
    EXPECT_TRUE(flat::GetDeviceCount(handle, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(flat::SetGain(handle, 1, 6.0));
    double gain = 0.0;
    EXPECT_TRUE(flat::GetGain(handle, 1, &gain));
    EXPECT_EQ(gain, 6.0);
    // Index 2 is one past the last member of a set of two.
    EXPECT_FALSE(flat::GetGain(handle, 2, &gain));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DeviceInfo records[2];
    // Set to the number of records the array can hold before the call.
    count = 2;
    EXPECT_TRUE(flat::GetDeviceInfos(handle, records, &count));
    EXPECT_STREQ(records[1].SerialNumber, "DEMO  ");
    uint32_t read = 7;
    char byte = 0;
    EXPECT_EQ(flat::ReadFromCOMPort(handle, 5, &byte, 1, &read), FALSE); // member 5 of 2
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(flat::CloseDeviceSet(handle));
}

// The fields are atomic because the stream's callback writes them while the test thread polls
// them.
struct Received {
    std::atomic<int> ddc1{0};
    std::atomic<uint32_t> deviceCount{0};
    std::atomic<DWORD_PTR> userData{0};
};

void WINAPI OnDDC1(uint32_t deviceCount, void**, uint32_t, uint32_t, DWORD_PTR userData) {
    auto* received = reinterpret_cast<Received*>(userData);
    received->deviceCount = deviceCount;
    received->userData = userData;
    // Raised last, so a reader that sees the new count also sees the two values stored before it.
    ++received->ddc1;
}

TEST(FlatDeviceSetTest, TheSetsStreamsReachThePlainFunctionsWithTheUserData) {
    // The callbacks get this object's address as user data, so it has to outlive them; they are
    // cleared before the test ends.
    Received received;
    const uint32_t handle = flat::OpenDeviceSet(nullptr, 2);
    const flat::DeviceSetCallbacks callbacks = {OnDDC1, nullptr, nullptr, nullptr};
    ASSERT_TRUE(
        flat::SetDeviceSetCallbacks(handle, &callbacks, reinterpret_cast<DWORD_PTR>(&received)));
    ASSERT_TRUE(flat::SetPower(handle, TRUE));
    ASSERT_TRUE(flat::StartDDC1(handle, 128));
    // The wait is bounded, so a silent stream fails the count check below instead of hanging the
    // test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.ddc1 < 3 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Cleared: nothing more reaches the function once this returns; the context is kept.
    ASSERT_TRUE(flat::SetDeviceSetCallbacks(handle, nullptr, 42));
    // Read only after the callbacks are cleared; otherwise a late block could raise the count
    // between this line and the last comparison.
    const int calls = received.ddc1;
    EXPECT_GE(calls, 3);
    EXPECT_EQ(received.deviceCount, 2u);
    EXPECT_EQ(received.userData, reinterpret_cast<DWORD_PTR>(&received));
    EXPECT_TRUE(flat::CloseDeviceSet(handle)); // powers off, which stops the stream
    EXPECT_EQ(received.ddc1, calls);
}

} // namespace
