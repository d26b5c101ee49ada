// Device I/O across the user-mode boundary, against a fake device: open, enumeration,
// synchronous and overlapped control, cancel by thread, close while pending.
#include "fake_device.h"
#include "scoped_handle.h"

#include <k317win32_device.h>
#include <k317win32_test.h>
#include <setupapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Exercises SetupAPI enumeration, CreateFileA, DeviceIoControl, GetOverlappedResult and CancelIo
// against a fake device. The fixture registers the fake under a path named after the test, enables
// it, and unregisters it at the end. Requests sent through an open handle are answered at once or
// stay pending until the test completes or cancels them or closes the handle, in some tests from a
// second thread. OVERLAPPED structures, buffers and the lambdas given to startThread are locals,
// so a test waits for its requests and threads before it returns.
const GUID kClass = {0x1f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xf0}};
// No interface is registered under this class here, so it shows that enumeration filters by class.
const GUID kOtherClass = {0x0badf00d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// device_ is shared between the registration and the fixture, so a test can complete requests and
// read the cleanup and close counts of the device behind path_.
class DeviceIo : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_shared<FakeDevice>();
        path_ = k317device::RegisterDeviceInterface(kClass, testInstance(), device_);
        // A registered interface does not open until it is enabled; the test that disables it
        // again gets ERROR_FILE_NOT_FOUND.
        ASSERT_TRUE(k317device::SetDeviceInterfaceState(path_, true));
    }
    void TearDown() override { k317device::UnregisterDeviceInterface(path_); }

    static std::string testInstance() {
        return std::string("USB\\VID_1234&PID_0001\\") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    HANDLE open(DWORD flags = 0) {
        return CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    }
    // Sends a pending request overlapped; returns what DeviceIoControl left in the last error.
    DWORD sendPending(HANDLE device, OVERLAPPED* ov, void* out, DWORD size) {
        // No byte count is passed, which is allowed because there is an OVERLAPPED. While the
        // result is ERROR_IO_PENDING, ov and out have to stay valid.
        BOOL ok = DeviceIoControl(device, FakeDevice::kPending, nullptr, 0, out, size, nullptr, ov);
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    std::shared_ptr<FakeDevice> device_;
    std::string path_;
};

// Owns a manual-reset event, so the event stays signaled after GetOverlappedResult has waited on
// it and can be checked again. It must live until its request has ended.
struct Overlapped : OVERLAPPED {
    Overlapped() : OVERLAPPED{} { hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(hEvent); }
};

// Every path of the class that SetupAPI lists, read through the size probe.
std::vector<std::string> listPaths(const GUID& cls, DWORD flags) {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, flags);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data); ++i) {
        DWORD required = 0;
        // The size probe: a null record with size 0 fails by design, but stores the number of
        // bytes needed in required.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> buffer(required + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = 5; // the fixed part in the packed 32-bit layout
        EXPECT_TRUE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
        // The size covers the 4-byte cbSize, the path and its terminator: a 10-character path
        // needs 4 + 10 + 1 = 15 bytes.
        EXPECT_EQ(required, 4 + std::strlen(detail->DevicePath) + 1);
        paths.push_back(detail->DevicePath);
    }
    // Tells the normal end of the list from an enumeration that failed; it has to be read before
    // another call replaces the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(DeviceIo, EnumerationListsPresentInterfacesOfTheClass) {
    // The path holds the instance in lower case with its backslashes turned into #; rfind from
    // position 0 tests for a prefix.
    EXPECT_EQ(path_.rfind("\\\\?\\usb#vid_1234&pid_0001#", 0), 0u) << path_;
    EXPECT_TRUE(contains(listPaths(kClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), path_));
    EXPECT_FALSE(contains(listPaths(kOtherClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), path_));

    // A disabled interface leaves the present list and cannot be opened, but stays registered, so
    // the unrestricted list still has it.
    ASSERT_TRUE(k317device::SetDeviceInterfaceState(path_, false));
    EXPECT_FALSE(contains(listPaths(kClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), path_));
    EXPECT_TRUE(contains(listPaths(kClass, DIGCF_DEVICEINTERFACE), path_));
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceIo, EnumerationRejectsBadArguments) {
    HDEVINFO set =
        SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));
    char buffer[512];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    DWORD required = 0;
    struct Case {
        const char* what;
        DWORD cbSize, size;
        DWORD error;
    } cases[] = {
        {"wrong record size", 6, sizeof buffer, ERROR_INVALID_USER_BUFFER},
        {"buffer too small", sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), 10,
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        detail->cbSize = c.cbSize;
        // Clearing the last error keeps a value left by the row before from passing as this row's.
        SetLastError(0);
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, c.size, &required, nullptr))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A null record works as a size probe when the size is 0; with a size of 8 it is refused.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 8, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = 3;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceIo, ExclusiveDeviceRefusesSecondOpenAndGetsCleanupThenClose) {
    ScopedHandle first(open());
    ASSERT_NE(first.get(), INVALID_HANDLE_VALUE);
    std::string upper = path_;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE); // the provider's refusal, seen as its error
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    // Closing has to run cleanup and close exactly once; the refused open added to neither count.
    first.reset();
    EXPECT_EQ(device_->cleanups(), 1);
    EXPECT_EQ(device_->closes(), 1);
    ScopedHandle again(CreateFileA(upper.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr)); // paths compare without case
    EXPECT_NE(again.get(), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceIo, SynchronousControlReturnsResultAndWaitsForPendingOnes) {
    ScopedHandle device(open());
    char in[8] = "abcdefg", out[8] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(device, FakeDevice::kEcho, in, 8, out, 5, &bytes, nullptr));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_FALSE(DeviceIoControl(device, FakeDevice::kFail, in, 8, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The main thread will be blocked in DeviceIoControl, so a second thread waits for the request
    // to show up and completes it with 3 bytes of 'x'.
    auto completer = [&]() -> DWORD {
        while (device_->pendingCount() == 0)
            SwitchToThread();
        return device_->completeOldest(ERROR_SUCCESS, 3, 'x') ? 0 : 1;
    };
    ScopedHandle thread(startThread(&completer));
    ASSERT_TRUE(DeviceIoControl(device, FakeDevice::kPending, nullptr, 0, out, 8, &bytes, nullptr));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::string(out, 3), "xxx");
    WaitForSingleObject(thread, INFINITE);
}

TEST_F(DeviceIo, OverlappedRequestPendsAndCompletesFromAnotherThread) {
    ScopedHandle device(open(FILE_FLAG_OVERLAPPED));
    Overlapped ov;
    unsigned char out[16] = {};
    ASSERT_EQ(sendPending(device, &ov, out, sizeof out), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    DWORD bytes = 99;
    // FALSE asks without waiting, so a pending request gives ERROR_IO_INCOMPLETE and its event is
    // still unsignaled.
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);

    auto completer = [&]() -> DWORD {
        return device_->completeOldest(ERROR_SUCCESS, 16, 0x5A) ? 0 : 1;
    };
    ScopedHandle thread(startThread(&completer));
    ASSERT_TRUE(GetOverlappedResult(device, &ov, &bytes, TRUE));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(out[15], 0x5A);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);

    // A request that fails later reports its error through the overlapped result.
    ASSERT_EQ(sendPending(device, &ov, out, sizeof out), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT); // reset by the new request
    ASSERT_TRUE(device_->completeOldest(ERROR_GEN_FAILURE, 0));
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    WaitForSingleObject(thread, INFINITE);
}

TEST_F(DeviceIo, OverlappedResultWithoutEventWaitsOnTheHandle) {
    ScopedHandle device(open(FILE_FLAG_OVERLAPPED));
    // hEvent stays null, so GetOverlappedResult has to wait on the device handle itself.
    OVERLAPPED ov{};
    char out[4];
    ASSERT_EQ(sendPending(device, &ov, out, sizeof out), ERROR_IO_PENDING);
    auto completer = [&]() -> DWORD {
        // Completing only after a waiter is on the handle makes sure the wait really happens;
        // otherwise the request could be finished before GetOverlappedResult is called.
        while (k317test::WaiterCount(device) == 0)
            SwitchToThread();
        return device_->completeOldest(ERROR_SUCCESS, 4) ? 0 : 1;
    };
    ScopedHandle thread(startThread(&completer));
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(device, &ov, &bytes, TRUE));
    EXPECT_EQ(bytes, 4u);
    WaitForSingleObject(thread, INFINITE);
}

TEST_F(DeviceIo, CancelIoCancelsOnlyTheCallingThreadsRequests) {
    ScopedHandle device(open(FILE_FLAG_OVERLAPPED));
    Overlapped mine, theirs;
    char a[4], b[4];
    ScopedHandle sent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle cancel(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // This thread sends its request, reports it, and stays alive until told to cancel. CancelIo
    // goes by the calling thread, so the cancel has to come from here too.
    auto other = [&]() -> DWORD {
        DWORD r = sendPending(device, &theirs, b, 4);
        SetEvent(sent);
        WaitForSingleObject(cancel, INFINITE);
        CancelIo(device);
        return r;
    };
    ScopedHandle thread(startThread(&other));
    // Both requests must be pending before the first cancel, or the test would not show that
    // theirs is spared.
    WaitForSingleObject(sent, INFINITE);
    ASSERT_EQ(sendPending(device, &mine, a, 4), ERROR_IO_PENDING);
    ASSERT_TRUE(CancelIo(device));
    DWORD bytes;
    EXPECT_FALSE(GetOverlappedResult(device, &mine, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(HasOverlappedIoCompleted(&theirs));
    EXPECT_EQ(device_->pendingCount(), 1u);

    SetEvent(cancel);
    EXPECT_FALSE(GetOverlappedResult(device, &theirs, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    WaitForSingleObject(thread, INFINITE);
    // The exit code carries what sendPending returned. It is read after the wait, since a running
    // thread has no final exit code.
    DWORD sentResult = 0;
    GetExitCodeThread(thread, &sentResult);
    EXPECT_EQ(sentResult, ERROR_IO_PENDING);
}

TEST_F(DeviceIo, ClosingWithRequestsPendingCleansUpBeforeClose) {
    // A plain HANDLE, because the test closes it itself and a ScopedHandle would close it again.
    HANDLE device = open(FILE_FLAG_OVERLAPPED);
    Overlapped ov;
    char out[4];
    ASSERT_EQ(sendPending(device, &ov, out, 4), ERROR_IO_PENDING);
    ASSERT_TRUE(CloseHandle(device));
    EXPECT_EQ(device_->cleanups(), 1);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
    EXPECT_EQ(device_->closes(), 1); // after the last request let go of the open
    DWORD bytes;
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceIo, BadArgumentsFailWithoutReachingTheDevice) {
    ScopedHandle sync(open());
    char buffer[4];
    DWORD bytes;
    Overlapped ov;
    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Each row spoils one argument of an otherwise valid echo: a null buffer with size 4, no place
    // for the byte count, or a handle that is not an open device.
    struct Case {
        const char* what;
        HANDLE handle;
        void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
        DWORD* bytes;
        OVERLAPPED* ov;
        DWORD error;
    } cases[] = {
        {"null input buffer", sync, nullptr, 4, buffer, 4, &bytes, nullptr, ERROR_NOACCESS},
        {"null output buffer", sync, buffer, 4, nullptr, 4, &bytes, nullptr, ERROR_NOACCESS},
        {"sync without byte count", sync, buffer, 4, buffer, 4, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"not a device", event, buffer, 4, buffer, 4, &bytes, nullptr, ERROR_INVALID_HANDLE},
        {"null handle", nullptr, buffer, 4, buffer, 4, &bytes, nullptr, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(c.handle, FakeDevice::kEcho, c.in, c.inSize, c.out, c.outSize,
                                     c.bytes, c.ov))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The device allows one open at a time, so the synchronous handle goes before the overlapped
    // one is opened.
    sync.reset();
    ScopedHandle overlapped(open(FILE_FLAG_OVERLAPPED));
    // An overlapped handle needs an OVERLAPPED even when a byte count is given.
    EXPECT_FALSE(
        DeviceIoControl(overlapped, FakeDevice::kEcho, buffer, 4, buffer, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetOverlappedResult(overlapped, nullptr, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_EQ(device_->pendingCount(), 0u);
}

TEST_F(DeviceIo, CompletingTwiceIsRefusedAndUnregisteredPathsDoNotOpen) {
    // Completes the request twice and keeps the answer to the second attempt. second starts as
    // true, so the false checked later can only come from a refused completion.
    struct Twice : FakeDevice {
        bool second = true;
        bool deviceControl(const k317device::IoRequestPtr& request) override {
            request->complete(ERROR_SUCCESS, 0);
            second = request->complete(ERROR_GEN_FAILURE, 0);
            return false;
        }
    };
    auto twice = std::make_shared<Twice>();
    std::string path = k317device::RegisterDeviceInterface(kClass, "ROOT\\TWICE\\0", twice);
    // Registering the same instance in other letter case gives back the path already registered.
    EXPECT_EQ(k317device::RegisterDeviceInterface(kClass, "root\\twice\\0", twice), path);
    k317device::SetDeviceInterfaceState(path, true);
    ScopedHandle device(
        CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD bytes;
    EXPECT_TRUE(DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_FALSE(twice->second);
    // Unregistering stops new opens and state changes; the handle opened before keeps its device.
    ASSERT_TRUE(k317device::UnregisterDeviceInterface(path));
    EXPECT_TRUE(
        DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &bytes, nullptr)); // open stays usable
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(k317device::SetDeviceInterfaceState(path, true));
}

} // namespace
