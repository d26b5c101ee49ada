// End to end from user mode: CreateFileA, DeviceIoControl, CancelIo and CloseHandle on the
// device interface of the in-test loopback driver reach it as create, device-control, cancel,
// cleanup and close requests; the PnP and power managers drive its device meanwhile.
#include "loopback_driver.h"

#include <k317kernel_test.h>
#include <setupapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Statuses as the driver completes them (the user-mode headers do not declare them).
constexpr int32_t kStatusSuccess = 0;
// The top two bits are 2 (0x80000005 >> 30), the warning severity: the call fails, yet its output
// still reaches the caller.
constexpr int32_t kStatusBufferOverflow = int32_t(0x80000005);
constexpr uint32_t kStatusInsufficientResources = 0xC000009A;

constexpr int kPowerSystemWorking = 1;
constexpr int kPowerSystemSleeping3 = 4;
constexpr int kPowerDeviceD0 = 1;
constexpr int kPowerDeviceD3 = 4;
constexpr uint8_t kQueryStop = 0x05;
constexpr uint8_t kCancelStop = 0x06;

GUID interfaceGuid() {
    const auto& c = loopback::kInterfaceClass;
    GUID guid{c.data1, c.data2, c.data3, {}};
    std::copy(std::begin(c.data4), std::end(c.data4), guid.Data4);
    return guid;
}

// Enumerates the interface class through SetupAPI. DIGCF_DEVICEINTERFACE is added to whatever the
// caller passes: with DIGCF_PRESENT the list holds active interfaces, with 0 also inactive ones,
// so absence from listedPaths(0) is the stronger check.
std::vector<std::string> listedPaths(DWORD flags) {
    const GUID guid = interfaceGuid();
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data); ++i) {
        char buffer[512];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
        // The size of the fixed record, not of the buffer, which goes in as its own argument. A
        // path too long for the 512 bytes makes the call fail and is left out of the list.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The position of `entry` in the journal, or -1.
ptrdiff_t indexOf(const std::string& entry) {
    auto journal = loopback::Journal();
    auto it = std::find(journal.begin(), journal.end(), entry);
    return it == journal.end() ? -1 : it - journal.begin();
}

// An OVERLAPPED that owns its event. It has to outlive the request started with it, because
// completion writes the status and byte count into it and signals the event.
struct Overlapped : OVERLAPPED {
    // The base is zeroed before the event goes in. Manual reset (TRUE) lets done() and result()
    // look at the same completion without using it up.
    Overlapped() : OVERLAPPED{} { hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(hEvent); }
    bool done() const { return WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0; }
};

// Gives a test its own loaded driver with one plugged-in, started device. SetUp loads before it
// plugs; TearDown goes the other way round, from handles to device to driver. open() and close()
// keep handles_ in step, so that TearDown closes just what a test left open.
class UserMode : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = k317kernel::LoadDriver(loopback::DriverEntry, "loopback");
        ASSERT_NE(driver_, nullptr);
        // The test's name is part of the instance path, so tests get different device paths. The
        // node is heap-held because it can be built only after the driver is loaded.
        node_ = std::make_unique<k317kernel::DeviceNode>(k317kernel::PlugDevice(
            loopback::MakeDevice(std::string("USB\\VID_1234&PID_5678\\") +
                                 testing::UnitTest::GetInstance()->current_test_info()->name()),
            driver_));
        ASSERT_EQ(node_->plugStatus(), kStatusSuccess);
        ASSERT_EQ(node_->interfacePaths().size(), 1u);
        path_ = node_->interfacePaths()[0];
    }
    void TearDown() override {
        // Handles go first because removal waits for the last one; an open handle would keep
        // waitRemoved below from succeeding within its 10 seconds.
        for (HANDLE handle : handles_)
            CloseHandle(handle);
        // Tests that have already removed or unplugged the device come through here as well. The
        // driver is unloaded after the removal, when its device is gone.
        node_->unplug();
        EXPECT_TRUE(node_->waitRemoved(std::chrono::seconds(10)));
        k317kernel::UnloadDriver(driver_);
    }

    // Opens the device without sharing and records a successful handle for TearDown. A refused
    // open is not recorded, and its last error is still there for the caller. Pass 0 for a
    // synchronous handle.
    HANDLE open(DWORD flags = FILE_FLAG_OVERLAPPED) {
        HANDLE handle = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handles_.push_back(handle);
        return handle;
    }
    // The handle must come from open(): erase needs an element that was found. Dropping it from
    // the list keeps TearDown from closing it a second time.
    void close(HANDLE handle) {
        handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
        EXPECT_TRUE(CloseHandle(handle));
    }
    // Sends `code` overlapped; the last error DeviceIoControl left (ERROR_IO_PENDING while
    // the request is pending).
    static DWORD send(HANDLE device, DWORD code, Overlapped& ov, void* out = nullptr,
                      DWORD outLength = 0) {
        ResetEvent(ov.hEvent);
        return DeviceIoControl(device, code, nullptr, 0, out, outLength, nullptr, &ov)
                   ? ERROR_SUCCESS
                   : GetLastError();
    }
    // The Win32 error an overlapped request ended with (waiting for it).
    static DWORD result(HANDLE device, Overlapped& ov, DWORD* bytes = nullptr) {
        DWORD transferred = 0;
        BOOL ok = GetOverlappedResult(device, &ov, &transferred, TRUE);
        if (bytes)
            *bytes = transferred;
        return ok ? ERROR_SUCCESS : GetLastError();
    }
    // Whether the driver holds pool of its own tag.
    bool holdsDriverTag() const {
        auto blocks = k317kernel::OutstandingPool(driver_);
        return std::any_of(blocks.begin(), blocks.end(), [](auto& b) { return b.tag == "713K"; });
    }
    // Yields up to a million times and then reports whether the count was reached, so a request
    // that does not arrive gives false instead of a hang.
    static bool waitForPending(size_t count) {
        for (int i = 0; i < 1'000'000 && loopback::PendingCount() < count; ++i)
            SwitchToThread();
        return loopback::PendingCount() >= count;
    }

    _DRIVER_OBJECT* driver_ = nullptr;
    std::unique_ptr<k317kernel::DeviceNode> node_;
    std::string path_;
    std::vector<HANDLE> handles_;
};

TEST_F(UserMode, StartedDeviceIsListedAndOpensOneHandleAtATime) {
    EXPECT_TRUE(contains(listedPaths(DIGCF_PRESENT), path_));
    HANDLE first = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE); // the driver answers STATUS_DEVICE_BUSY
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    close(first);
    EXPECT_NE(open(), INVALID_HANDLE_VALUE); // the close reached the driver first
    // The refused open leaves "create busy" but no cleanup or close, since it gave no handle to
    // close. The last "create" belongs to the handle that TearDown will close.
    EXPECT_EQ(loopback::Journal(), (std::vector<std::string>{"start", "create", "create busy",
                                                             "cleanup", "close", "create"}));
    EXPECT_TRUE(node_->surpriseRemovalOk());
}

TEST_F(UserMode, BufferedAndDirectRequestsMoveTheCallersData) {
    HANDLE device = open(0);
    char in[8] = "abcdefg", out[8] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(device, loopback::kEcho, in, 8, out, 5, &bytes, nullptr));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_EQ(out[5], 0); // nothing beyond the reported bytes is copied back

    // 70,000 bytes is more than 16 bits can count and spans many pages, so the direct transfer is
    // checked well beyond a single page.
    std::vector<unsigned char> block(70000);
    unsigned char fill = 0xC3;
    ASSERT_TRUE(DeviceIoControl(device, loopback::kFill, &fill, 1, block.data(),
                                DWORD(block.size()), &bytes, nullptr));
    EXPECT_EQ(bytes, block.size());
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0xC3; }));

    // Here the output buffer is read, not written, and the sum comes back as the byte count: 1 + 2
    // + 3 + 250 = 256. That exceeds the 4-byte buffer, which this direct request may report,
    // unlike the buffered one in the death test.
    std::vector<unsigned char> image = {1, 2, 3, 250};
    ASSERT_TRUE(DeviceIoControl(device, loopback::kSum, nullptr, 0, image.data(),
                                DWORD(image.size()), &bytes, nullptr));
    EXPECT_EQ(bytes, 256u);

    EXPECT_FALSE(DeviceIoControl(device, loopback::kFill, &fill, 1, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER); // no output buffer, no MDL
    EXPECT_FALSE(DeviceIoControl(device, 0x222FFC, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_F(UserMode, CompletionStatusesReachTheCallerAsWin32Errors) {
    // Each row is a status sent as the request's input and the Win32 error expected from the call.
    // 0xC0070005 wraps a Win32 error: its low word is 5, which is ERROR_ACCESS_DENIED.
    struct Case {
        uint32_t status;
        DWORD error;
    } cases[] = {
        {0x00000000, ERROR_SUCCESS},
        {0xC000000D, ERROR_INVALID_PARAMETER},
        {0xC00002D3, ERROR_NOT_READY},
        {0x80000011, ERROR_BUSY},
        {0xC0000001, ERROR_GEN_FAILURE},
        {0xC0000010, ERROR_INVALID_FUNCTION},
        {0xC000000E, ERROR_FILE_NOT_FOUND},
        {0xC000009A, 1450}, // ERROR_NO_SYSTEM_RESOURCES
        {0xC0000120, ERROR_OPERATION_ABORTED},
        {0xC00000B5, ERROR_SEM_TIMEOUT},
        {0xC0000056, ERROR_ACCESS_DENIED},
        {0xC0070005, ERROR_ACCESS_DENIED},
        {0xC0001234, 317}, // no Win32 equivalent: ERROR_MR_MID_NOT_FOUND
    };
    HANDLE device = open(0);
    for (const Case& c : cases) {
        // Nonzero start values show whether the output was copied back: out[0] stays 1 when it was
        // not and turns to 0x5A when it was.
        char out[4] = {1, 2, 3, 4};
        DWORD bytes = 99;
        BOOL ok = DeviceIoControl(device, loopback::kStatus, const_cast<uint32_t*>(&c.status), 4,
                                  out, sizeof out, &bytes, nullptr);
        EXPECT_EQ(ok, c.error == ERROR_SUCCESS) << std::hex << c.status;
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error) << std::hex << c.status;
        }
        // The severity is in the top two bits: 0xC000000D >> 30 is 3, an error, while 0x80000011
        // >> 30 is 2, a warning, and 0 is success.
        const bool error = c.status >> 30 == 3; // a warning still delivers its data
        EXPECT_EQ(out[0], error ? 1 : 0x5A) << std::hex << c.status;
    }
    // A warning fails the call but still delivers its data and byte count.
    char out[4] = {};
    DWORD bytes = 0;
    int32_t overflow = kStatusBufferOverflow;
    EXPECT_FALSE(DeviceIoControl(device, loopback::kStatus, &overflow, 4, out, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(out[3], 0x5A);
}

TEST_F(UserMode, PendingRequestCompletesFromAnotherThread) {
    HANDLE device = open();
    Overlapped ov;
    unsigned char out[16] = {};
    ASSERT_EQ(send(device, loopback::kPend, ov, out, sizeof out), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    std::thread([] { loopback::CompleteOldestPending(0x5A, 16); }).join();
    DWORD bytes = 0;
    EXPECT_EQ(result(device, ov, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(out[15], 0x5A);

    // A synchronous handle's call waits until the other thread completes it.
    close(device);
    HANDLE sync = open(0);
    // The completer has to be started before the call below, which blocks this thread. It waits
    // for the request to arrive, then completes it with 3 bytes of 0x11.
    std::thread completer([] {
        if (waitForPending(1))
            loopback::CompleteOldestPending(0x11, 3);
    });
    ASSERT_TRUE(
        DeviceIoControl(sync, loopback::kPend, nullptr, 0, out, sizeof out, &bytes, nullptr));
    completer.join();
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(out[2], 0x11);
}

TEST_F(UserMode, CancelIoCancelsOnlyTheCallingThreadsRequests) {
    HANDLE device = open();
    Overlapped mine, theirs;
    ASSERT_EQ(send(device, loopback::kPend, mine), ERROR_IO_PENDING);
    // The second request is sent from its own thread and is still pending after that thread has
    // ended, as the count of 2 confirms.
    std::thread([&] { EXPECT_EQ(send(device, loopback::kPend, theirs), ERROR_IO_PENDING); }).join();
    ASSERT_EQ(loopback::PendingCount(), 2u);
    EXPECT_TRUE(CancelIo(device));
    EXPECT_EQ(result(device, mine), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(loopback::PendingCount(), 1u);
    EXPECT_FALSE(theirs.done());
    ASSERT_TRUE(loopback::CompleteOldestPending(0, 0));
    EXPECT_EQ(result(device, theirs), ERROR_SUCCESS);
}

TEST_F(UserMode, CleanupEndsPendingRequestsBeforeClose) {
    HANDLE device = open();
    Overlapped a, b;
    ASSERT_EQ(send(device, loopback::kPend, a), ERROR_IO_PENDING);
    ASSERT_EQ(send(device, loopback::kPend, b), ERROR_IO_PENDING);
    close(device);
    EXPECT_TRUE(a.done());
    EXPECT_TRUE(b.done());
    // The handle is closed, so result() cannot be used; the outcome is read straight from the
    // OVERLAPPED, where Internal holds the status and InternalHigh the byte count.
    EXPECT_NE(a.Internal, 0u); // ended with a failure (the cancelled status), no data
    EXPECT_EQ(a.InternalHigh, 0u);
    EXPECT_EQ(loopback::PendingCount(), 0u);
    ASSERT_GE(indexOf("close"), 0);
    EXPECT_LT(indexOf("cleanup"), indexOf("close"));
    EXPECT_NE(open(), INVALID_HANDLE_VALUE);
}

TEST_F(UserMode, CloseWaitsForTheLastRequestOfTheFile) {
    HANDLE device = open();
    Overlapped late;
    unsigned char out[2] = {};
    // Cleanup leaves a request with this code pending, so it keeps the file alive after its handle
    // is closed.
    ASSERT_EQ(send(device, loopback::kPendThroughCleanup, late, out, 2), ERROR_IO_PENDING);
    close(device);
    EXPECT_GE(indexOf("cleanup"), 0);
    EXPECT_EQ(indexOf("close"), -1);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE); // the driver has not seen the close yet

    ASSERT_TRUE(loopback::CompleteOldestPending(0x77, 2));
    EXPECT_TRUE(late.done());
    EXPECT_EQ(out[1], 0x77);
    // The close comes from a system thread, since the completion may hold locks of its own.
    for (int i = 0; i < 1'000'000 && indexOf("close") < 0; ++i)
        SwitchToThread();
    EXPECT_GT(indexOf("close"), indexOf("cleanup"));
    EXPECT_NE(open(), INVALID_HANDLE_VALUE);
}

TEST_F(UserMode, RequestsAreHeldWhileStoppedAndDrainedAtStart) {
    HANDLE device = open();
    EXPECT_EQ(node_->stop(), kStatusSuccess);
    Overlapped held, cancelled;
    char out[4] = {};
    ASSERT_EQ(DeviceIoControl(device, loopback::kEcho, const_cast<char*>("wxyz"), 4, out, 4,
                              nullptr, &held)
                  ? ERROR_SUCCESS
                  : GetLastError(),
              ERROR_IO_PENDING);
    // CancelIo reaches requests of the calling thread, so sending and cancelling on a second
    // thread leaves held, sent by the test's own thread, untouched.
    std::thread([&] {
        EXPECT_EQ(send(device, loopback::kEcho, cancelled), ERROR_IO_PENDING);
        CancelIo(device); // a held request is cancelled like any other
    }).join();
    EXPECT_EQ(result(device, cancelled), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(held.done());

    EXPECT_EQ(node_->start(), kStatusSuccess);
    DWORD bytes = 0;
    EXPECT_EQ(result(device, held, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::string(out, 4), "wxyz");
    EXPECT_GE(indexOf("drained"), 0);

    // A refused stop is cancelled and requests pass again at once.
    EXPECT_EQ(node_->sendPnp(kQueryStop), kStatusSuccess);
    EXPECT_EQ(node_->sendPnp(kCancelStop), kStatusSuccess);
    EXPECT_EQ(send(device, loopback::kEcho, held), ERROR_SUCCESS);
}

TEST_F(UserMode, SurpriseRemovalFailsRequestsAndRemovalWaitsForTheLastHandle) {
    HANDLE device = open();
    // Stopping first keeps the echo below pending, so the unplug finds a request that has to be
    // failed.
    ASSERT_EQ(node_->stop(), kStatusSuccess);
    Overlapped held;
    ASSERT_EQ(send(device, loopback::kEcho, held), ERROR_IO_PENDING);
    node_->unplug();
    EXPECT_EQ(result(device, held), ERROR_FILE_NOT_FOUND); // STATUS_NO_SUCH_DEVICE
    EXPECT_FALSE(contains(listedPaths(DIGCF_PRESENT), path_));
    EXPECT_EQ(send(device, loopback::kEcho, held), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(node_->waitRemoved(std::chrono::milliseconds(0)));
    EXPECT_EQ(indexOf("remove"), -1);

    close(device);
    EXPECT_TRUE(node_->waitRemoved(std::chrono::seconds(10)));
    EXPECT_LT(indexOf("surprise"), indexOf("close"));
    EXPECT_LT(indexOf("close"), indexOf("remove"));
    EXPECT_FALSE(contains(listedPaths(0), path_));
}

TEST_F(UserMode, OrderlyRemovalTakesTheInterfaceAway) {
    EXPECT_EQ(node_->remove(), kStatusSuccess);
    EXPECT_TRUE(node_->waitRemoved(std::chrono::seconds(0)));
    EXPECT_FALSE(contains(listedPaths(0), path_));
    EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_LT(indexOf("stop"), indexOf("remove")); // the query came first
}

TEST_F(UserMode, SystemPowerChangesReachTheDriverAsDeviceRequests) {
    // A device request follows each system state change: sleeping gives "S4" then "D4", waking
    // gives "S1" then "D1".
    EXPECT_EQ(node_->setSystemPower(kPowerSystemSleeping3), kStatusSuccess);
    EXPECT_EQ(node_->reportedDevicePower(), kPowerDeviceD3);
    EXPECT_EQ(node_->setSystemPower(kPowerSystemWorking), kStatusSuccess);
    EXPECT_EQ(node_->reportedDevicePower(), kPowerDeviceD0);
    EXPECT_EQ(loopback::Journal(), (std::vector<std::string>{"start", "S4", "D4", "S1", "D1"}));
    EXPECT_FALSE(holdsDriverTag()); // the power contexts are freed

    // A device request that cannot be issued (its IRP is the second one allocated) fails the
    // system request with that status.
    int irps = 0;
    k317kernel::SetPoolFailure(
        [&irps](const std::string& tag, size_t) { return tag == "Irp " && ++irps == 2; });
    const int32_t status = node_->setSystemPower(kPowerSystemSleeping3);
    // Cleared before the checks and TearDown, since the hook refers to the local irps, which is
    // gone when the test returns.
    k317kernel::SetPoolFailure({});
    EXPECT_EQ(uint32_t(status), kStatusInsufficientResources);
    EXPECT_EQ(node_->reportedDevicePower(), kPowerDeviceD0);
    EXPECT_FALSE(holdsDriverTag());
}

class UserModeDeathTest : public UserMode {
protected:
    void SetUp() override {
        // The threadsafe style runs each EXPECT_DEATH in a fresh process that repeats the test up
        // to that statement, which matters because threads may already be running here.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        UserMode::SetUp();
    }
};

TEST_F(UserModeDeathTest, DriverMisuseStopsTheSystem) {
    DWORD bytes;
    // The statement runs in a child process, so what it does to device, handles and driver leaves
    // this process's fixture as it was. IRQL 2 is dispatch level, where a wait with a time-out is
    // not allowed.
    EXPECT_DEATH(
        {
            HANDLE device = open(0);
            DeviceIoControl(device, loopback::kWaitAtDispatch, nullptr, 0, nullptr, 0, &bytes,
                            nullptr);
        },
        "IRQL_NOT_LESS_OR_EQUAL: KeWaitForSingleObject with a time-out called at IRQL 2");
    EXPECT_DEATH(
        {
            HANDLE device = open();
            Overlapped ov;
            send(device, loopback::kPendUnmarked, ov);
            loopback::CompleteOldestPending(0, 0);
        },
        "returned STATUS_PENDING without IoMarkIrpPending");
    EXPECT_DEATH(
        {
            char out[4];
            DeviceIoControl(open(0), loopback::kOverReport, nullptr, 0, out, 4, &bytes, nullptr);
        },
        "a buffered request completed with 5 bytes for an output buffer of 4");
    EXPECT_DEATH(
        DeviceIoControl(open(0), loopback::kKeepMutex, nullptr, 0, nullptr, 0, &bytes, nullptr),
        "APC_INDEX_MISMATCH: DeviceIoControl returned holding 1 mutex");
    // The leak is reported at unload, so the handle is closed and the device removed first.
    // Clearing handles_ drops the handle that was closed directly. The expected text is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            DeviceIoControl(open(0), loopback::kLeak, nullptr, 0, nullptr, 0, &bytes, nullptr);
            CloseHandle(handles_.back());
            handles_.clear();
            node_->remove();
            k317kernel::UnloadDriver(driver_);
        },
        "driver unloaded with 1 pool block\\(s\\) not freed: \"713K\" 64 bytes");
}

} // namespace
