#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/enum/enumerator.h"
#include "tests/engine_enum/fake_receiver.h"

namespace {

TEST(EnumerationMutex, ReceiversAreOpenedOnlyWhileItIsHeld) {
    FakeReceiver receiver("AB000001");
    // Other test processes may hold the system-wide mutex for a moment: wait to own it.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "__K317API_MUTEX__");
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(WaitForSingleObject(mutex, INFINITE), WAIT_FAILED);

    // The enumeration gets well past its start in this time when nothing holds it back; it
    // must neither finish nor open a receiver while another owner holds the mutex.
    auto enumerating = std::async(std::launch::async, [] { return CEnumerator().GetCount(); });
    EXPECT_EQ(enumerating.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(receiver.driver().opens, 0);
    ReleaseMutex(mutex);
    const uint32_t count = enumerating.get();
    CloseHandle(mutex);

    EXPECT_EQ(count, 1u);
    EXPECT_EQ(receiver.driver().opens, 1);
}

} // namespace
