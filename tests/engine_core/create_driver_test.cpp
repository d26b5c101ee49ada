// CreateDriver: the simulated receiver, and the checks of a device path against a driver that
// answers as scripted (version, connection type, failures, late answers); CheckDriverVersion's
// warning.
#include "engine/transport/create_driver.h"
#include "include/K317Protocol.h"
#include "tests/engine_core/recording_owner.h"
#include "tests/engine_core/test_support.h"

#include <k317win32_device.h>
#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const GUID kTestClass = {0x5a1e0317, 0x7e57, 0x4c0d, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr char kMismatchText[] = "Mismatched K317 device driver detected.\n"
                                 "Please be sure both driver and API are from the same release.";

// An answer to one request: an error, or success with a value.
struct Answer {
    DWORD Error;
    uint32_t Value;
    bool Late; // completed from another thread after the request has pended
};

// Admits one open at a time and keeps the control codes it receives. The state is guarded by the
// mutex because late completions, and the close they may bring about, can run on other threads.
class ScriptedDriver : public k317device::DeviceProvider {
public:
    // The defaults, version 1 and interface 0, pass both checks, so a test changes only the answer
    // it is about.
    Answer Version{0, 1, false};
    Answer Interface{0, 0, false};

    DWORD create(DWORD, DWORD, uintptr_t* context) override {
        std::lock_guard lock(Mutex);
        if (Open)
            return ERROR_BUSY;
        Open = true;
        *context = 1;
        return ERROR_SUCCESS;
    }
    bool deviceControl(const k317device::IoRequestPtr& request) override {
        std::lock_guard lock(Mutex);
        // Recorded before the code is examined, so refused requests appear in the list too.
        Requests.push_back(request->controlCode());
        if (request->controlCode() != IoctlGetDriverVersion &&
            request->controlCode() != IoctlGetInterface) {
            request->complete(ERROR_INVALID_FUNCTION, 0);
            // False tells the caller that the request is already completed; true, further down,
            // that it is still pending.
            return false;
        }
        const Answer& answer =
            request->controlCode() == IoctlGetDriverVersion ? Version : Interface;
        // The request and the answer are captured by value. A late completion runs after this call
        // has returned, when the reference is gone and the test may have set another answer.
        auto complete = [request, answer] {
            DWORD size = request->outputLength();
            if (answer.Error == ERROR_SUCCESS)
                std::memcpy(request->outputBuffer(), &answer.Value, size);
            // A failed request reports zero bytes and leaves the output buffer as it was.
            request->complete(answer.Error, answer.Error ? 0 : size);
        };
        if (!answer.Late) {
            complete();
            return false;
        }
        Completers.emplace_back([complete] {
            // The pause gives the caller time to see the request pend before it completes.
            Sleep(5);
            complete();
        });
        return true;
    }
    void cancel(const k317device::IoRequestPtr&) override {}
    void cleanup(uintptr_t) override {}
    void close(uintptr_t) override {
        std::lock_guard lock(Mutex);
        Open = false;
        ++Closes;
    }
    // The open ends when its last request has let go of it, which may be on a completing thread.
    bool IsOpen() {
        std::lock_guard lock(Mutex);
        return Open;
    }
    // Joining is required, since destroying a std::thread that is still joinable ends the program.
    // It happens in the destructor body, while the mutex and the other members used by late closes
    // still exist.
    ~ScriptedDriver() override {
        for (auto& thread : Completers)
            thread.join();
    }

    std::mutex Mutex;
    bool Open = false;
    int Closes = 0;
    std::vector<DWORD> Requests;
    std::vector<std::thread> Completers;
};

class CreateDriverTest : public ::testing::Test {
protected:
    CreateDriverTest() {
        driver = std::make_shared<ScriptedDriver>();
        path = k317device::RegisterDeviceInterface(kTestClass, "ROOT\\K317TEST\\0", driver);
        k317device::SetDeviceInterfaceState(path, true);
        // The recorded message boxes are shared by all tests in the process, so each test starts
        // from an empty record.
        k317test::ResetMessageBoxes();
    }
    ~CreateDriverTest() override { k317device::UnregisterDeviceInterface(path); }

    // Runs CreateDriver on the path and checks that it gave no transport, closed the device
    // and every handle it made, and left `error`.
    void ExpectRefused(DWORD error) {
        size_t handles = k317test::OpenHandleCount();
        SetLastError(0);
        EXPECT_EQ(CreateDriver(&owner, path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), error);
        // After a late answer the completing thread may still hold the request, and with it the
        // open. The wait lets that end before the handles are counted.
        EXPECT_TRUE(Eventually([&] { return !driver->IsOpen(); }));
        EXPECT_EQ(k317test::OpenHandleCount(), handles);
    }
    // True only for exactly one box with the expected text, caption and flags, so a warning shown
    // twice fails as well.
    bool MismatchShown() {
        auto calls = k317test::MessageBoxCalls();
        return calls.size() == 1 && calls[0].text == kMismatchText &&
               calls[0].caption == "K317API" &&
               calls[0].type == (MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_TOPMOST);
    }

    RecordingOwner owner;
    std::shared_ptr<ScriptedDriver> driver;
    std::string path;
};

TEST_F(CreateDriverTest, NoPathGivesTheSimulatedReceiver) {
    CDriver* transport = CreateDriver(&owner, nullptr);
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->IsDemo());
    // Zero-initialised, so the byte comparison below also proves that every field not set here is
    // zero.
    DeviceInfo expected{};
    // Six characters, padded with two spaces and copied without a terminator.
    std::memcpy(expected.SerialNumber, "DEMO  ", 6);
    expected.ReservedWord = 1;
    expected.DDC1TypeCount = 33;
    EXPECT_EQ(std::memcmp(&transport->Info(), &expected, sizeof expected), 0);
    EXPECT_EQ(transport->GetStatusMode(), 2u);
    EXPECT_FALSE(transport->IsPowered());
    // The caller owns the transport that CreateDriver returns.
    delete transport;
}

TEST_F(CreateDriverTest, VersionOtherThanOneWarnsAndRefusesWith2001) {
    // Wrong versions and failed requests are each tried with an immediate and a late answer. The
    // failing ones carry the value 1, which would pass if it were used, but it never reaches the
    // output buffer.
    for (Answer version :
         {Answer{0, 2, false}, Answer{0, 0, true}, Answer{ERROR_GEN_FAILURE, 1, false},
          Answer{ERROR_GEN_FAILURE, 1, true}}) {
        SCOPED_TRACE(testing::Message() << version.Error << "/" << version.Value);
        k317test::ResetMessageBoxes();
        driver->Requests.clear();
        driver->Version = version;
        ExpectRefused(ERROR_BAD_DRIVER);
        EXPECT_TRUE(MismatchShown());
        // The refusal comes before the connection type is asked for.
        EXPECT_EQ(driver->Requests, std::vector<DWORD>{IoctlGetDriverVersion});
    }
}

TEST_F(CreateDriverTest, InterfaceRequestFailureOrUnknownTypeRefuses) {
    struct Case {
        Answer Interface;
        DWORD Error;
    };
    // A failed request passes its own error on, while a successful answer with an unknown type, 2
    // or 255, becomes ERROR_BAD_DEVICE.
    for (Case c : {Case{{ERROR_GEN_FAILURE, 0, false}, ERROR_GEN_FAILURE},
                   Case{{ERROR_NOT_READY, 0, true}, ERROR_NOT_READY},
                   Case{{0, 2, false}, ERROR_BAD_DEVICE}, Case{{0, 255, true}, ERROR_BAD_DEVICE}}) {
        SCOPED_TRACE(c.Error);
        driver->Requests.clear();
        driver->Interface = c.Interface;
        ExpectRefused(c.Error);
        EXPECT_EQ(driver->Requests, (std::vector<DWORD>{IoctlGetDriverVersion, IoctlGetInterface}));
    }
    // The warning belongs to the version check alone; these refusals are silent.
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
}

// Past the checks the USB transport is made and opened; this driver refuses its identity
// request, which fails the open with that error.
TEST_F(CreateDriverTest, ReceiverPassingTheChecksIsOpenedAsUsbTransport) {
    // Connection types 0 and 1 take the same path. The second round also answers both checks late,
    // so success is covered for pended requests too.
    for (uint32_t connection : {0u, 1u}) {
        driver->Requests.clear();
        driver->Version.Late = connection == 1;
        driver->Interface = {0, connection, connection == 1};
        ExpectRefused(ERROR_INVALID_FUNCTION);
        // The driver refuses both of the last two requests. The open goes on after the first
        // refusal, as the configuration request still follows it.
        EXPECT_EQ(driver->Requests,
                  (std::vector<DWORD>{IoctlGetDriverVersion, IoctlGetInterface,
                                      IoctlGetInterfaceVariant, IoctlGetDeviceConfig}));
    }
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
}

TEST_F(CreateDriverTest, OpenFailuresArePassedOn) {
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    size_t handles = k317test::OpenHandleCount();
    EXPECT_EQ(CreateDriver(&owner, path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY)); // the driver admits one open
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    CloseHandle(held);

    const std::string missing = path + "-missing";
    // Opening the missing path directly shows which error the system gives for it, so the test
    // need not assume a code.
    HANDLE direct = CreateFileA(missing.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_EQ(direct, INVALID_HANDLE_VALUE);
    // Read at once, before another call can overwrite it.
    DWORD openError = GetLastError();
    EXPECT_EQ(CreateDriver(&owner, missing.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), openError);
    // Neither attempt got as far as sending a request.
    EXPECT_TRUE(driver->Requests.empty());
}

TEST(CheckDriverVersion, OnlyVersionOnePassesSilently) {
    k317test::ResetMessageBoxes();
    EXPECT_TRUE(CheckDriverVersion(1));
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
    // The neighbours of 1 on both sides and the largest value: the check asks for equality, not
    // for a minimum version.
    for (uint32_t version : {0u, 2u, 0xFFFFFFFFu}) {
        k317test::ResetMessageBoxes();
        EXPECT_FALSE(CheckDriverVersion(version));
        ASSERT_EQ(k317test::MessageBoxCalls().size(), 1u);
        EXPECT_EQ(k317test::MessageBoxCalls()[0].text, kMismatchText);
    }
}

} // namespace
