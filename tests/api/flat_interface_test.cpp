// The flat interface as an application sees it: libK317API.so and its public header.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "include/K317API.h"
#include "tests/api/flat_forwarder_list.h"
#include "tests/engine_core/test_support.h"
#include "tests/engine_enum/fake_receiver.h"

namespace {

// What OpenDevice and GetDeviceList return on failure, with the reason left in GetLastError. The
// tests below check both together, and often put another code there first, so that a code left
// over from an earlier call cannot pass for the expected one.
constexpr uint32_t kNoHandle = K317_INVALID_HANDLE;

// Closes every handle it opened.
class OpenHandles {
public:
    // Runs even when a failed ASSERT leaves the test early. The handle table is shared by the
    // whole process, so a handle left open would shift the numbers that later tests expect.
    ~OpenHandles() {
        for (uint32_t handle : handles_) {
            CloseDevice(handle);
        }
    }
    // A failed open is returned but not recorded, so the destructor closes only handles that were
    // really given out.
    uint32_t open(const char* serialNumber = nullptr) {
        uint32_t handle = OpenDevice(serialNumber);
        if (handle != kNoHandle) {
            handles_.push_back(handle);
        }
        return handle;
    }
    // Open to change, because a test that closes a handle itself must also take it out of this
    // list.
    std::vector<uint32_t>& handles() { return handles_; }

private:
    std::vector<uint32_t> handles_;
};

TEST(DeviceList, CopiesTheRecordsThatFitAndReportsBadBuffers) {
    FakeReceiver a("AB000001"), b("AB000002"), c("AB000003");

    SetLastError(99);
    // A null buffer is accepted when its size is 0: nothing fits, which counts as success, and the
    // 99 is overwritten with ERROR_SUCCESS.
    EXPECT_EQ(GetDeviceList(nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GetDeviceList(nullptr, sizeof(DeviceInfo)), kNoHandle);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Three receivers are present but two are expected, which holds while a record takes more than
    // 200 and at most 300 bytes.
    unsigned char buffer[600];
    std::memset(buffer, 0xCC, sizeof(buffer));
    EXPECT_EQ(GetDeviceList(buffer, sizeof(buffer)), 2u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DeviceInfo second;
    // Copied out because a plain byte array need not be aligned for a DeviceInfo.
    std::memcpy(&second, buffer + sizeof(DeviceInfo), sizeof(second));
    EXPECT_STREQ(second.SerialNumber, "AB000002");
    EXPECT_STREQ(second.DevicePath, b.path().c_str());
    // The rest of the buffer keeps its fill, so no part of the third record was written.
    for (size_t i = 2 * sizeof(DeviceInfo); i < sizeof(buffer); ++i) {
        ASSERT_EQ(buffer[i], 0xCC) << i;
    }
}

TEST(OpenDevice, OpensTheSimulatedReceiverAndClosesIt) {
    uint32_t handle = OpenDevice(nullptr);
    // 1024 is the first place in the table, so this also depends on earlier tests having closed
    // their handles.
    ASSERT_EQ(handle, 1024u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DeviceInfo info;
    ASSERT_TRUE(GetDeviceInfo(handle, &info, sizeof(info)));
    // The serial number ends in two spaces, which are part of the comparison.
    EXPECT_STREQ(info.SerialNumber, "DEMO  ");
    EXPECT_TRUE(CloseDevice(handle));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The first close freed the handle, so the second is refused like any handle that is not open.
    EXPECT_FALSE(CloseDevice(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(OpenDevice, RefusesThe65thReceiverAndAnUnknownSerialNumberWithoutLosingCount) {
    FakeReceiver present("AB000001");
    OpenHandles open;
    // 63 opens leave exactly one place, so that a count lost by the failed open below would make
    // the 64th fail.
    for (int i = 0; i < 63; ++i) {
        ASSERT_NE(open.open(), kNoHandle) << i;
    }
    EXPECT_EQ(OpenDevice("ZZ000009"), kNoHandle);
    EXPECT_EQ(GetLastError(), ERROR_BAD_UNIT);
    // The failed open gave its count back: the 64th still opens, the 65th does not.
    ASSERT_NE(open.open(), kNoHandle);
    EXPECT_EQ(OpenDevice(nullptr), kNoHandle);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);

    // The set drops duplicates. 64 different handles with 1024 lowest and 1087 highest mean that
    // each number of the range was given out once, as 1087 - 1024 + 1 = 64.
    std::set<uint32_t> handles(open.handles().begin(), open.handles().end());
    ASSERT_EQ(handles.size(), 64u);
    EXPECT_EQ(*handles.begin(), 1024u);
    EXPECT_EQ(*handles.rbegin(), 1087u);
    for (uint32_t handle : handles) {
        // Only the success of the call matters here: every handle still reaches a receiver with
        // the table full.
        BOOL power = TRUE;
        ASSERT_TRUE(GetPower(handle, &power)) << handle;
    }
}

TEST(OpenDevice, GivesTheLowestFreeHandle) {
    OpenHandles open;
    uint32_t first = open.open(), second = open.open(), third = open.open();
    ASSERT_EQ(second, first + 1);
    ASSERT_EQ(third, first + 2);
    ASSERT_TRUE(CloseDevice(second));
    // Element 1 is the second handle, as the list keeps the order of opening. Without this the
    // number would be listed twice once it is given out again, and closed twice at the end.
    open.handles().erase(open.handles().begin() + 1);
    // With 1024, 1025 and 1026 open and 1025 closed, the next open fills the gap with 1025 and the
    // one after it gets 1027.
    EXPECT_EQ(open.open(), second);
    EXPECT_EQ(open.open(), third + 1);
}

TEST(OpenDevice, FindsAReceiverBySerialNumberWithoutRegardToCase) {
    FakeReceiver receiver("AB00CD01");
    // Enumeration opens the receiver once; opening it by its record opens it a second time.
    for (const char* serialNumber : {"AB00CD01", "ab00cd01", "Ab00cD01"}) {
        int opensBefore = receiver.driver().opens;
        OpenHandles open;
        open.open(serialNumber);
        // The open itself need not succeed. Any code but ERROR_BAD_UNIT shows that the serial
        // number was matched, and `open` is still in scope, so no CloseDevice has replaced the
        // code yet.
        EXPECT_NE(GetLastError(), ERROR_BAD_UNIT) << serialNumber;
        EXPECT_EQ(receiver.driver().opens, opensBefore + 2) << serialNumber;
    }
    int opensBefore = receiver.driver().opens;
    // Seven of the eight characters do not match: the comparison takes the whole serial number,
    // not a beginning. The receiver is then opened once, for the listing alone.
    EXPECT_EQ(OpenDevice("AB00CD0"), kNoHandle);
    EXPECT_EQ(GetLastError(), ERROR_BAD_UNIT);
    EXPECT_EQ(receiver.driver().opens, opensBefore + 1);
}

TEST(OpenDevice, TheFirstAvailableArgumentTriesEveryReceiverPresent) {
    FakeReceiver receiver("AB000001"); // listed, but it has no transport yet: it cannot open
    // As the 32-bit design passes it, and as the all-ones pointer of this platform.
    for (const char* first :
         {reinterpret_cast<const char*>(uintptr_t{0xFFFFFFFF}), K317_FIRST_AVAILABLE_SERIAL}) {
        const int opensBefore = receiver.driver().opens;
        // The simulated receiver does not step in when the receivers present cannot be opened,
        // although a null serial number would have given it.
        EXPECT_EQ(OpenDevice(first), kNoHandle);
        // This is a different code from the ERROR_BAD_UNIT of a serial number that matches
        // nothing.
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(receiver.driver().opens, opensBefore + 2); // listed, then tried
    }
}

TEST(Forwarders, EveryOneRefusesAHandleThatIsNotOpen) {
    uint32_t closed = OpenDevice(nullptr);
    ASSERT_NE(closed, kNoHandle);
    ASSERT_TRUE(CloseDevice(closed));

    // Keeps the loops below from passing on an empty or shortened list. With CreateInstance and
    // the four table functions these 85 make up the 90 exports.
    ASSERT_EQ(AllForwarders().size(), 85u);
    // 1023 and 1088 are the neighbours of the table's range; closed and 1087 lie inside it but are
    // not open.
    for (uint32_t handle : {1023u, 1088u, 0xFFFFFFFFu, 0u, closed, 1087u}) {
        for (const ForwarderCall& forwarder : AllForwarders()) {
            SetLastError(0);
            EXPECT_FALSE(forwarder.call(handle)) << forwarder.name << " " << handle;
            // The forwarders get null pointers and zeros as well, so this code also shows that the
            // handle is checked ahead of the other arguments.
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << forwarder.name << " " << handle;
        }
        // SetCallbacks and CloseDevice are not in the forwarder list, so they are checked on their
        // own.
        SetLastError(0);
        EXPECT_FALSE(SetCallbacks(handle, nullptr, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(CloseDevice(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(Forwarders, PassArgumentsAndResultsOfTheReceiverOperation) {
    OpenHandles open;
    uint32_t handle = open.open();
    ASSERT_NE(handle, kNoHandle);
    ASSERT_TRUE(SetDDC1Frequency(handle, 60'000'000));
    uint32_t frequency = 0;
    ASSERT_TRUE(GetDDC1Frequency(handle, &frequency));
    EXPECT_EQ(frequency, 60'000'000u);
    DDCInfo info;
    ASSERT_TRUE(GetDDCInfo(handle, 22, &info));
    // EXPECT_EQ takes its arguments by reference. The unary plus hands it a temporary value
    // instead of the record's own member, to which a reference could not be bound if the record is
    // packed.
    EXPECT_EQ(+info.SampleRate, 4'000'000u);
    EXPECT_EQ(+info.BitsPerSample, 16u);
    // The operation's own failure and code come through unchanged.
    EXPECT_FALSE(GetDDCInfo(handle, 33, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The size passed is that of a DDCInfo, not of a DeviceInfo, so the call is refused.
    EXPECT_FALSE(GetDeviceInfo(handle, &info, sizeof(info)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // An operation that sets no code of its own leaves the caller's code as it was.
    SetLastError(1234);
    EXPECT_FALSE(IsCOMPortOpened(handle));
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Forwarders, ReadFromCOMPortHandsBufferSizeAndByteCountToTheReceiver) {
    OpenHandles open;
    uint32_t handle = open.open();
    ASSERT_NE(handle, kNoHandle);
    ASSERT_TRUE(SetCOMPortTimeout(handle, 0)); // nothing arrives from the simulated receiver
    unsigned char buffer[4];
    // 77 is there to be overwritten: a read that fails still has to report 0 bytes.
    uint32_t bytesRead = 77;
    EXPECT_FALSE(ReadFromCOMPort(handle, buffer, sizeof(buffer), &bytesRead));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_FALSE(ReadFromCOMPort(handle, buffer, 0, &bytesRead));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The byte count is a required output, so a null pointer for it is refused even with a good
    // buffer and size.
    EXPECT_FALSE(ReadFromCOMPort(handle, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Forwarders, NullPointersOnAnOpenReceiverFailWithInvalidParameterOrAreSkipped) {
    // The getters of several values skip each NULL destination; every other one refuses it.
    const std::set<std::string> skipNull = {"GetDDC1", "GetDDC2", "GetSignalLevel", "GetAGCParams",
                                            "GetAudioFilterParams"};
    OpenHandles open;
    uint32_t handle = open.open();
    ASSERT_NE(handle, kNoHandle);
    // The result for a null pointer must be the same with the receiver off and on.
    for (BOOL power : {FALSE, TRUE}) {
        ASSERT_TRUE(SetPower(handle, power));
        for (const ForwarderCall& forwarder : AllForwarders()) {
            // Functions without a pointer have nothing to test here, and calling them with zeros
            // would act on the receiver; SetPower, for one, would switch it off in the middle of
            // the run.
            if (!forwarder.takesPointer) {
                continue;
            }
            const bool skips = skipNull.count(forwarder.name) != 0;
            SetLastError(99);
            // A getter that skips null destinations succeeds with nothing written, so skips is
            // both the expected result and the choice of the expected code.
            EXPECT_EQ(forwarder.call(handle), skips) << forwarder.name << " power " << power;
            EXPECT_EQ(GetLastError(), skips ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER)
                << forwarder.name << " power " << power;
        }
    }
}

// The functions whose other arguments are also refused when zero: with those valid, the NULL
// buffer alone is refused.
TEST(Forwarders, ANullBufferBesideValidArgumentsIsRefused) {
    OpenHandles open;
    const uint32_t handle = open.open();
    ASSERT_NE(handle, kNoHandle);
    ASSERT_TRUE(SetCOMPortTimeout(handle, 0));
    // Static, so that the ReadFromCOMPort lambda can use it without a capture; a lambda with a
    // capture would not convert to the function pointer type of the table.
    static uint32_t bytesRead;
    const std::pair<const char*, BOOL (*)(uint32_t)> calls[] = {
        {"SetDemodulatorParam", [](uint32_t h) { return SetDemodulatorParam(h, 3, nullptr, 4); }},
        {"GetDemodulatorParam", [](uint32_t h) { return GetDemodulatorParam(h, 3, nullptr, 4); }},
        {"GetDemodulatorState", [](uint32_t h) { return GetDemodulatorState(h, 4, nullptr, 4); }},
        {"GetDeviceInfo", [](uint32_t h) { return GetDeviceInfo(h, nullptr, sizeof(DeviceInfo)); }},
        {"WriteToCOMPort", [](uint32_t h) { return WriteToCOMPort(h, nullptr, 4); }},
        {"ReadFromCOMPort", [](uint32_t h) { return ReadFromCOMPort(h, nullptr, 4, &bytesRead); }},
    };
    for (const auto& [name, call] : calls) {
        SetLastError(ERROR_GEN_FAILURE);
        EXPECT_FALSE(call(handle)) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
    }
}

// Counts the DDC1 and DDC2 blocks that reach the application's functions.
struct BlockCounts {
    // Atomic because the callbacks count while the test's own thread polls the values.
    std::atomic<int> ddc1{0};
    std::atomic<int> ddc2{0};
};

void WINAPI CountDdc1(void*, uint32_t, uint32_t, DWORD_PTR userData) {
    ++reinterpret_cast<BlockCounts*>(userData)->ddc1;
}

void WINAPI CountDdc2(float*, uint32_t, DWORD_PTR userData) {
    ++reinterpret_cast<BlockCounts*>(userData)->ddc2;
}

TEST(SetCallbacks, NullOnAnOpenHandleStopsTheFunctionsWhileTheStreamsGoOn) {
    OpenHandles open;
    const uint32_t handle = open.open();
    ASSERT_NE(handle, kNoHandle);
    BlockCounts counts;
    // Only the DDC1 and DDC2 functions are set; playback, preprocessed DDC2 and audio stay null.
    const DeviceCallbacks callbacks = {CountDdc1, nullptr, CountDdc2, nullptr, nullptr};
    ASSERT_TRUE(SetCallbacks(handle, &callbacks, reinterpret_cast<DWORD_PTR>(&counts)));
    ASSERT_TRUE(SetPower(handle, TRUE));
    ASSERT_TRUE(StartDDC1(handle, 1250));
    ASSERT_TRUE(StartDDC2(handle, 1250));
    // Both functions must have been called before they are cleared, or unchanged counts at the end
    // would prove nothing.
    ASSERT_TRUE(Eventually([&] { return counts.ddc1 > 0 && counts.ddc2 > 0; }));

    // The same context, so that a function left in place would count rather than crash.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(SetCallbacks(handle, nullptr, reinterpret_cast<DWORD_PTR>(&counts)));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Read after SetCallbacks has returned, so the comparison at the end also requires that no
    // call to the old functions is still counting by then.
    const int ddc1 = counts.ddc1, ddc2 = counts.ddc2;
    // A DDC2 restart puts the signal level back to its floor; it rises again once a DDC2 block,
    // made of DDC1 blocks that came after the clearing, has gone through the chain.
    ASSERT_TRUE(StopDDC2(handle));
    float floor = 0, peak = 0;
    // Read while DDC2 is stopped, so no block can raise the level between the reset and this
    // reading. The null skips the value that is not needed.
    ASSERT_TRUE(GetSignalLevel(handle, &floor, nullptr));
    ASSERT_TRUE(StartDDC2(handle, 1250));
    ASSERT_TRUE(
        Eventually([&] { return GetSignalLevel(handle, &peak, nullptr) && peak != floor; }));
    // DDC2 is made from DDC1, so stopping DDC1 ends the supply of both before the counts are
    // compared.
    ASSERT_TRUE(StopDDC1(handle));
    EXPECT_EQ(counts.ddc1, ddc1);
    EXPECT_EQ(counts.ddc2, ddc2);
}

} // namespace
