// The handle table under concurrent use: forwarders on several handles while others open and
// close, a close racing the calls on its handle, and callbacks that call flat functions while
// a writer waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "api/device_handle_table.h"
#include "api/library_statics.h"
#include "engine/device/callback_scope.h"
#include "include/K317API.h"

namespace {

constexpr uint32_t kNoHandle = K317_INVALID_HANDLE;

uint32_t Field(ReaderWriterLock::StateField field) {
    return field.Of(TheLibraryStatics().DeviceTableLock.GetState());
}

void WaitUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

// Fails the test and ends the process when `done` is not ready in time: the threads behind it
// would otherwise hang the run. This bounds a wait that must end; it measures nothing.
template <class T>
void ExpectFinishes(std::future<T>& done, const char* what) {
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " never finished";
        std::_Exit(1);
    }
}

TEST(HandleTableHold, OnACallbackThreadPassesAWaitingWriterButNotAnActiveOne) {
    ReaderWriterLock lock;
    DeviceHandleTable table(lock);
    auto holder = std::make_unique<DeviceHandleTable::SharedHold>(table);
    std::thread writer([&] { table.Remove(DeviceHandleTable::kFirstHandle); });
    WaitUntil([&] { return ReaderWriterLock::WaitingWriters.Of(lock.GetState()) == 1; });

    // A callback thread gets in at once; another thread would queue behind the writer.
    auto callbackThread = std::async(std::launch::async, [&] {
        CallbackScope scope(&table);
        DeviceHandleTable::SharedHold hold(table);
    });
    ExpectFinishes(callbackThread, "the callback thread's hold");
    std::atomic<bool> plainReaderIn{false};
    std::thread plainReader([&] {
        DeviceHandleTable::SharedHold hold(table);
        plainReaderIn = true;
    });
    WaitUntil([&] { return ReaderWriterLock::WaitingReaders.Of(lock.GetState()) == 1; });
    EXPECT_FALSE(plainReaderIn);

    holder.reset();
    writer.join();
    plainReader.join();
    EXPECT_TRUE(plainReaderIn);
}

TEST(HandleTableStress, ForwardersRunWhileOtherThreadsOpenAndClose) {
    constexpr int kStable = 4, kCallers = 4, kChurners = 2, kRounds = 40;
    std::vector<uint32_t> stable;
    for (int i = 0; i < kStable; ++i) {
        stable.push_back(OpenDevice(nullptr));
        ASSERT_NE(stable.back(), kNoHandle);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wrongResults{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kCallers; ++c) {
        threads.emplace_back([&] {
            while (!stop) {
                // Receivers that stay open answer; settings are not changed concurrently,
                // since a receiver does not serialise its own setters.
                for (uint32_t handle : stable) {
                    uint32_t count = 0;
                    DDCInfo info = {};
                    if (!GetDDC1Count(handle, &count) || count != 33 ||
                        !GetDDCInfo(handle, 5, &info) || info.SampleRate != 80'000) {
                        ++wrongResults;
                    }
                }
                // Handles the churners open and close: either open or refused with 6.
                for (uint32_t handle = 1024 + kStable; handle < 1024 + kStable + kChurners;
                     ++handle) {
                    BOOL power;
                    if (!GetPower(handle, &power) && GetLastError() != ERROR_INVALID_HANDLE) {
                        ++wrongResults;
                    }
                }
            }
        });
    }
    std::vector<std::thread> churners;
    for (int c = 0; c < kChurners; ++c) {
        churners.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                uint32_t handle = OpenDevice(nullptr);
                if (handle == kNoHandle || !CloseDevice(handle)) {
                    ++wrongResults;
                }
            }
        });
    }
    for (auto& churner : churners) {
        churner.join();
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    for (uint32_t handle : stable) {
        EXPECT_TRUE(CloseDevice(handle));
    }
    EXPECT_EQ(wrongResults, 0);
}

TEST(HandleTableStress, ACallAfterCloseTookTheSlotFailsWithInvalidHandle) {
    for (int round = 0; round < 20; ++round) {
        uint32_t handle = OpenDevice(nullptr);
        ASSERT_NE(handle, kNoHandle);
        std::atomic<bool> started{false};
        DWORD lastError = 0;
        std::thread caller([&] {
            BOOL power;
            started = true;
            while (GetPower(handle, &power)) {
            }
            lastError = GetLastError();
        });
        WaitUntil([&] { return started.load(); });
        ASSERT_TRUE(CloseDevice(handle));
        caller.join();
        // The sanitizer builds report any call that reached the destroyed receiver.
        EXPECT_EQ(lastError, ERROR_INVALID_HANDLE);
    }
}

// The receiver's stream thread, inside the DDC1 callback, calls a flat function while one
// thread waits for the table's exclusive hold and another holds it shared in StopDDC1, which
// joins the stream thread.
struct StreamScenario {
    uint32_t handle = kNoHandle;
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> proceedSignal = proceed.get_future().share();
    std::atomic<int> blocks{0};
    BOOL flatResult = FALSE;
    DWORD openError = 0, closeError = 0, setCallbacksError = 0;
};

void WINAPI OnDDC1Block(void*, uint32_t, uint32_t, DWORD_PTR userData) {
    auto* scenario = reinterpret_cast<StreamScenario*>(userData);
    if (scenario->blocks++ != 0) {
        return;
    }
    // From inside a callback, calls that would wait for the table's exclusive hold or for
    // this callback itself are refused.
    OpenDevice(nullptr);
    scenario->openError = GetLastError();
    CloseDevice(scenario->handle);
    scenario->closeError = GetLastError();
    SetCallbacks(scenario->handle, nullptr, 0);
    scenario->setCallbacksError = GetLastError();

    scenario->entered.set_value();
    scenario->proceedSignal.wait();
    uint32_t frequency = 0;
    scenario->flatResult = GetDDC1Frequency(scenario->handle, &frequency);
}

TEST(CallbackDeadlock, AFlatCallFromACallbackPassesAWriterWaitingBehindTheJoiningThread) {
    StreamScenario scenario;
    scenario.handle = OpenDevice(nullptr);
    uint32_t other = OpenDevice(nullptr);
    ASSERT_NE(scenario.handle, kNoHandle);
    ASSERT_NE(other, kNoHandle);
    DeviceCallbacks callbacks = {};
    callbacks.DDC1StreamCallback = OnDDC1Block;
    ASSERT_TRUE(SetCallbacks(scenario.handle, &callbacks, reinterpret_cast<DWORD_PTR>(&scenario)));
    ASSERT_TRUE(SetPower(scenario.handle, TRUE));
    ASSERT_TRUE(StartDDC1(scenario.handle, 1024));
    scenario.entered.get_future().wait();

    auto stopping = std::async(std::launch::async, [&] { return StopDDC1(scenario.handle); });
    WaitUntil([] { return Field(ReaderWriterLock::ActiveReaders) == 1; });
    auto closing = std::async(std::launch::async, [&] { return CloseDevice(other); });
    WaitUntil([] { return Field(ReaderWriterLock::WaitingWriters) == 1; });
    scenario.proceed.set_value();

    ExpectFinishes(stopping, "StopDDC1");
    ExpectFinishes(closing, "CloseDevice");
    EXPECT_TRUE(stopping.get());
    EXPECT_TRUE(closing.get());
    EXPECT_TRUE(scenario.flatResult);
    EXPECT_EQ(scenario.openError, ERROR_BUSY);
    EXPECT_EQ(scenario.closeError, ERROR_BUSY);
    EXPECT_EQ(scenario.setCallbacksError, ERROR_BUSY);
    EXPECT_TRUE(CloseDevice(scenario.handle));
}

} // namespace
