// Writer preference, wake-up rules, the reader limit and AutoLock of ReaderWriterLock.
#include "engine/device/reader_writer_lock.h"
#include "tests/engine_core/test_support.h"

#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

struct ReaderWriterLockProbe {
    static HANDLE Readers(const ReaderWriterLock& lock) { return lock.ReaderSemaphore; }
    static HANDLE Writers(const ReaderWriterLock& lock) { return lock.WriterSemaphore; }
};

namespace {

using Lock = ReaderWriterLock;

class ReaderWriterLockTest : public ::testing::Test {
protected:
    // A thread that takes the lock, notes when it got it (1 for the first holder, 2 for the
    // next, ...), holds it until released and gives it back.
    struct Holder {
        std::atomic<int> AcquiredAt{0};
        std::atomic<bool> Release{false};
        std::thread Thread;
    };

    ~ReaderWriterLockTest() override {
        for (auto& holder : holders) {
            holder->Release = true;
            holder->Thread.join();
        }
    }

    uint32_t state() const { return lock.GetState(); }
    size_t sleepingReaders() const {
        return k317test::WaiterCount(ReaderWriterLockProbe::Readers(lock));
    }
    size_t sleepingWriters() const {
        return k317test::WaiterCount(ReaderWriterLockProbe::Writers(lock));
    }
    // No release left a count behind that would let a later waiter through unasked.
    bool noSurplusWakeups() const {
        return WaitForSingleObject(ReaderWriterLockProbe::Readers(lock), 0) == WAIT_TIMEOUT &&
               WaitForSingleObject(ReaderWriterLockProbe::Writers(lock), 0) == WAIT_TIMEOUT;
    }

    Holder& startHolder(bool exclusive, bool releaseAtOnce = false) {
        auto& holder = *holders.emplace_back(std::make_unique<Holder>());
        holder.Release = releaseAtOnce;
        holder.Thread = std::thread([this, &holder, exclusive] {
            exclusive ? lock.AcquireExclusive() : lock.AcquireShared();
            holder.AcquiredAt = ++order;
            while (!holder.Release)
                std::this_thread::yield();
            exclusive ? lock.ReleaseExclusive() : lock.ReleaseShared();
        });
        return holder;
    }

    Lock lock;
    std::atomic<int> order{0};
    std::vector<std::unique_ptr<Holder>> holders;
};

TEST_F(ReaderWriterLockTest, ReaderArrivingWhileWriterWaitsWaitsUntilWriterIsDone) {
    lock.AcquireShared(); // two readers hold the lock
    lock.AcquireShared();
    Holder& writer = startHolder(true);
    ASSERT_TRUE(Eventually([&] { return sleepingWriters() == 1; }));
    lock.ReleaseShared(); // one reader still holds it; nobody to wake

    Holder& reader = startHolder(false, true);
    ASSERT_TRUE(Eventually([&] { return sleepingReaders() == 1; }));
    EXPECT_EQ(Lock::ActiveReaders.Of(state()), 1u);
    EXPECT_EQ(Lock::WaitingWriters.Of(state()), 1u);
    EXPECT_EQ(Lock::WaitingReaders.Of(state()), 1u);

    // The last reader leaves: the writer gets the lock, the new reader only after it.
    lock.ReleaseShared();
    ASSERT_TRUE(Eventually([&] { return writer.AcquiredAt != 0; }));
    EXPECT_TRUE(Lock::Writer.Of(state()));
    EXPECT_EQ(reader.AcquiredAt, 0);
    writer.Release = true;
    ASSERT_TRUE(Eventually([&] { return state() == 0 && reader.AcquiredAt != 0; }));
    EXPECT_EQ(writer.AcquiredAt, 1);
    EXPECT_EQ(reader.AcquiredAt, 2);
    EXPECT_TRUE(noSurplusWakeups());
}

TEST_F(ReaderWriterLockTest, ReaderWokenWhileAWriterWaitsDoesNotGetTheLock) {
    lock.AcquireShared();
    lock.AcquireShared();
    Holder& writer = startHolder(true);
    ASSERT_TRUE(Eventually([&] { return sleepingWriters() == 1; }));
    Holder& reader = startHolder(false, true);
    ASSERT_TRUE(Eventually([&] { return sleepingReaders() == 1; }));

    // A leaving reader with another still active wakes the waiting reader, which finds the
    // writer still waiting and sleeps again.
    lock.ReleaseShared();
    ASSERT_TRUE(Eventually(
        [&] { return sleepingReaders() == 1 && Lock::WaitingReaders.Of(state()) == 1; }));
    EXPECT_EQ(reader.AcquiredAt, 0);
    EXPECT_EQ(writer.AcquiredAt, 0);
    EXPECT_EQ(Lock::ActiveReaders.Of(state()), 1u);

    // Once the last reader has left, both get the lock. Which first is open: the woken writer
    // takes itself off the waiting list before it competes, and a reader still on its way
    // back from the earlier wake-up may take the lock in that moment.
    writer.Release = true;
    lock.ReleaseShared();
    ASSERT_TRUE(Eventually([&] { return state() == 0 && order == 2; }));
}

TEST_F(ReaderWriterLockTest, ReleaseWakesOneWriterAndReadersOnlyWhenNoWriterWaits) {
    lock.AcquireExclusive();
    Holder& writer1 = startHolder(true);
    Holder& writer2 = startHolder(true);
    Holder& reader1 = startHolder(false);
    Holder& reader2 = startHolder(false);
    ASSERT_TRUE(Eventually([&] { return sleepingWriters() == 2 && sleepingReaders() == 2; }));

    // Exactly one writer takes over; the other writer and both readers keep sleeping.
    lock.ReleaseExclusive();
    ASSERT_TRUE(Eventually([&] { return order == 1; }));
    ASSERT_TRUE(Eventually([&] { return sleepingWriters() == 1 && sleepingReaders() == 2; }));
    EXPECT_TRUE(Lock::Writer.Of(state()));
    EXPECT_EQ(Lock::WaitingWriters.Of(state()), 1u);
    EXPECT_EQ(Lock::WaitingReaders.Of(state()), 2u);
    EXPECT_EQ(reader1.AcquiredAt + reader2.AcquiredAt, 0);

    // The writers hand over to each other first; then both readers hold the lock together.
    writer1.Release = true;
    writer2.Release = true;
    ASSERT_TRUE(Eventually([&] { return Lock::ActiveReaders.Of(state()) == 2; }));
    EXPECT_EQ(writer1.AcquiredAt + writer2.AcquiredAt, 1 + 2);
    EXPECT_EQ(reader1.AcquiredAt + reader2.AcquiredAt, 3 + 4);
    EXPECT_EQ(Lock::WaitingReaders.Of(state()), 0u);
    reader1.Release = true;
    reader2.Release = true;
    ASSERT_TRUE(Eventually([&] { return state() == 0; }));
    EXPECT_TRUE(noSurplusWakeups());
}

TEST_F(ReaderWriterLockTest, LastReaderLeavingWakesExactlyOneWaitingWriter) {
    lock.AcquireShared();
    Holder& writer1 = startHolder(true);
    Holder& writer2 = startHolder(true);
    ASSERT_TRUE(Eventually([&] { return sleepingWriters() == 2; }));

    lock.ReleaseShared();
    ASSERT_TRUE(Eventually([&] { return order == 1 && sleepingWriters() == 1; }));
    EXPECT_EQ(Lock::WaitingWriters.Of(state()), 1u);
    EXPECT_TRUE(Lock::Writer.Of(state()));
    writer1.Release = true;
    writer2.Release = true;
    ASSERT_TRUE(Eventually([&] { return order == 2 && state() == 0; }));
    EXPECT_TRUE(noSurplusWakeups());
}

TEST_F(ReaderWriterLockTest, ReaderBeyondTheActiveLimitWaitsForTheNextToLeave) {
    for (uint32_t i = 0; i < Lock::ActiveReaders.Mask; ++i)
        lock.AcquireShared();
    EXPECT_EQ(Lock::ActiveReaders.Of(state()), 4095u);

    Holder& reader = startHolder(false);
    ASSERT_TRUE(Eventually([&] { return sleepingReaders() == 1; }));
    EXPECT_EQ(Lock::WaitingReaders.Of(state()), 1u);
    EXPECT_EQ(reader.AcquiredAt, 0);

    lock.ReleaseShared();
    ASSERT_TRUE(Eventually([&] { return reader.AcquiredAt != 0; }));
    EXPECT_EQ(state(), Lock::ActiveReaders.Mask << Lock::ActiveReaders.Shift);
    reader.Release = true;
    ASSERT_TRUE(Eventually([&] { return Lock::ActiveReaders.Of(state()) == 4094; }));
    for (uint32_t i = 1; i < Lock::ActiveReaders.Mask; ++i)
        lock.ReleaseShared();
    EXPECT_EQ(state(), 0u);
}

TEST_F(ReaderWriterLockTest, ReleaseWithoutAHoldLeavesTheWordUnchanged) {
    lock.ReleaseShared();
    EXPECT_EQ(state(), 0u);
    lock.ReleaseExclusive();
    EXPECT_EQ(state(), 0u);

    lock.AcquireShared();
    lock.ReleaseExclusive(); // no writer bit: nothing to clear
    EXPECT_EQ(state(), 1u << Lock::ActiveReaders.Shift);
    lock.ReleaseShared();

    lock.AcquireExclusive();
    lock.ReleaseShared(); // no active reader: nothing to take away
    EXPECT_TRUE(Lock::Writer.Of(state()));
    lock.ReleaseExclusive();
    EXPECT_EQ(state(), 0u);
    EXPECT_TRUE(noSurplusWakeups());
}

int HeldReaders(const Lock& lock) {
    return Lock::ActiveReaders.Of(lock.GetState());
}

int LeaveEarly(Lock& lock, bool early) {
    AutoLock hold(&lock);
    if (early)
        return HeldReaders(lock);
    return HeldReaders(lock) + 10;
}

void LeaveByThrowing(Lock& lock) {
    AutoLock hold(&lock);
    throw std::runtime_error("leave");
}

TEST_F(ReaderWriterLockTest, AutoLockReleasesItsHoldOnEveryWayOut) {
    EXPECT_EQ(LeaveEarly(lock, true), 1);
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(LeaveEarly(lock, false), 11);
    EXPECT_EQ(state(), 0u);
    EXPECT_THROW(LeaveByThrowing(lock), std::runtime_error);
    EXPECT_EQ(state(), 0u);
    {
        AutoLock outer(&lock);
        { AutoLock inner(&lock); }
        EXPECT_EQ(HeldReaders(lock), 1);
    }
    EXPECT_EQ(state(), 0u);
    // Exactly once: a writer gets the lock afterwards without waiting.
    lock.AcquireExclusive();
    EXPECT_EQ(state(), 1u << Lock::Writer.Shift);
    lock.ReleaseExclusive();
}

// Readers check an invariant that writers break and restore; a lock that let a reader in
// beside a writer, or two writers in at once, shows as a torn pair or a lost update (and as a
// data race under ThreadSanitizer).
TEST_F(ReaderWriterLockTest, ManyReadersAndWritersKeepTheGuardedDataConsistent) {
    constexpr int kWriters = 4, kReaders = 8, kRounds = 3000;
    long first = 0, second = 0;
    std::atomic<long> tornReads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.AcquireExclusive();
                ++first;
                std::this_thread::yield();
                ++second;
                lock.ReleaseExclusive();
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                AutoLock hold(&lock);
                if (first != second)
                    ++tornReads;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(tornReads, 0);
    EXPECT_EQ(first, long{kWriters} * kRounds);
    EXPECT_EQ(second, first);
    EXPECT_EQ(state(), 0u);
}

} // namespace
