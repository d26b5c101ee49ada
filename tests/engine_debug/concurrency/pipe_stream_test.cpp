/*
 * Exercises the pipe streams of CDeviceDebug against a simulated driver, which holds the queued
 * reads until a test completes them. A stream keeps a ring of reads pending; a completed read is
 * counted, handed to the callback and queued again. The tests follow that cycle from start to stop
 * and look at the driver's pending reads and abort requests to see what was sent. Since the reader
 * works at its own pace, they wait for a condition before they check its effects. The last test
 * calls back into the object from inside a callback, where operations that would wait for the
 * reader have to be refused.
 */
#include <gtest/gtest.h>
#include <k317win32_test.h>

#include <mutex>
#include <vector>

#include "tests/engine_debug/debug_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Records every block with its first byte, and the object it came from.
class BlockRecorder : public IK317DeviceDebugCallback {
public:
    struct Block {
        IK317Device* device;
        uint32_t pipe;
        uint32_t bytes;
        unsigned char first;
    };

    void WINAPI PipeStreamCallback(IK317Device* Device, uint32_t Pipe, void* Buffer,
                                   uint32_t BytesReceived) override {
        std::lock_guard lock(mutex_);
        // The first byte is copied during the call, because the buffer goes back into the ring
        // afterwards.
        blocks_.push_back({Device, Pipe, BytesReceived, *static_cast<unsigned char*>(Buffer)});
    }
    std::vector<Block> Blocks() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    // Takes no lock itself: Blocks() locks the mutex, which is not recursive.
    size_t Count() { return Blocks().size(); }

private:
    std::mutex mutex_;
    std::vector<Block> blocks_;
};

class PipeStreamTest : public DebugObjectTest {
protected:
    // Starts the stream and waits until its reader has queued every read.
    void StartAndWait(uint32_t pipe, uint32_t count, uint32_t size) {
        ASSERT_TRUE(debug->StartStream(pipe, count, size)) << GetLastError();
        // The count has to match exactly, so this also fails when more reads are pending than
        // asked for.
        ASSERT_TRUE(WaitUntil([&] { return driver().PendingReads(pipe) == count; }));
    }
    std::vector<uint64_t> Counters() {
        // Filled with all ones, so that a counter left unwritten cannot pass for 0. The 24 bytes
        // are three counters of 8, one for each pipe.
        std::vector<uint64_t> counters(3, ~0ull);
        EXPECT_TRUE(debug->GetStreamCounters(counters.data(), 24));
        return counters;
    }
    // Counts the reads ever sent, finished ones included, whereas PendingReads gives only those
    // outstanding.
    size_t ReadsSent(uint32_t pipe) { return driver().Requests(IoctlReadPipeOf(pipe)).size(); }

    BlockRecorder recorder;
};

TEST_F(PipeStreamTest, StartStreamRefusesBadArgumentsAndSendsNothing) {
    const struct {
        uint32_t pipe, count, size;
    } bad[] = {{0, 4, 1023}, {3, 4, 1024}, {0, 0, 1024}, {0xFFFFFFFF, 1, 4096}};
    // The rows break one rule each: a size below 1024, a pipe beyond 2, no buffers at all, and a
    // pipe number that would be -1 if taken as signed.
    for (auto& b : bad) {
        EXPECT_FALSE(debug->StartStream(b.pipe, b.count, b.size)) << b.pipe << " " << b.count;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // More than a 32-bit process could hold: out of memory, before anything is sent.
    EXPECT_FALSE(debug->StartStream(0, 1u << 20, 1u << 16));
    // 2^20 reads of 2^16 bytes make 2^36 bytes. A 32-bit product would wrap to 0, so the size has
    // to be worked out in a wider type to be refused.
    EXPECT_EQ(GetLastError(), ERROR_OUTOFMEMORY);
    EXPECT_EQ(ReadsSent(0), 0u);

    // Two counters are 16 bytes, too few for the three pipes.
    uint64_t counters[2];
    EXPECT_FALSE(debug->GetStreamCounters(counters, sizeof counters));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(debug->GetStreamCounters(nullptr, 24));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    debug->StopStream(1); // stopped already, and no such pipe: nothing either way
    debug->StopStream(3);
    EXPECT_TRUE(Aborts().empty());
}

TEST_F(PipeStreamTest, DeliversEveryBlockCountsItsBytesAndKeepsTheReadsQueued) {
    ASSERT_TRUE(debug->SetCallback(&recorder));
    // Taken before the stream starts, so that the comparison at the end shows whether stopping
    // closed every handle the stream opened.
    const size_t handlesBefore = k317test::OpenHandleCount();
    StartAndWait(1, 3, 4096);
    EXPECT_EQ(driver().PendingReadLengths(1), (std::vector<DWORD>{4096, 4096, 4096}));

    ASSERT_TRUE(driver().CompleteRead(1, 4096, 0x11));
    ASSERT_TRUE(driver().CompleteRead(1, 100, 0x22));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 2; }));
    // 4096 + 100 bytes, in the slot of pipe 1. The check follows as soon as the second callback is
    // recorded, so it relies on the bytes being counted by then.
    EXPECT_EQ(Counters(), (std::vector<uint64_t>{0, 4196, 0}));
    EXPECT_EQ(Counters(), (std::vector<uint64_t>{0, 0, 0})); // read and cleared

    // Around the ring: read 2, then read 0 again, which was queued anew.
    ASSERT_TRUE(WaitUntil([&] { return driver().PendingReads(1) == 3; }));
    ASSERT_TRUE(driver().CompleteRead(1, 1024, 0x33));
    ASSERT_TRUE(driver().CompleteRead(1, 2048, 0x44));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 4; }));
    EXPECT_EQ(Counters(), (std::vector<uint64_t>{0, 3072, 0}));

    auto blocks = recorder.Blocks();
    const uint32_t bytes[] = {4096, 100, 1024, 2048};
    const unsigned char first[] = {0x11, 0x22, 0x33, 0x44};
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].device, static_cast<IK317Device*>(debug)); // its own receiver side
        EXPECT_EQ(blocks[i].pipe, 1u);
        EXPECT_EQ(blocks[i].bytes, bytes[i]);
        EXPECT_EQ(blocks[i].first, first[i]);
    }

    debug->StopStream(1);
    ASSERT_EQ(Aborts().size(), 1u);
    EXPECT_EQ(Aborts()[0].Input, Bytes{1});
    EXPECT_EQ(driver().PendingReads(1), 0u);
    EXPECT_EQ(k317test::OpenHandleCount(), handlesBefore);
}

TEST_F(PipeStreamTest, StartingAStreamingPipeAgainRestartsItWithTheNewBuffers) {
    StartAndWait(2, 3, 4096);
    StartAndWait(2, 2, 2048);
    // The restart aborts the first stream once. Nothing was completed, so the reads sent are the 3
    // old ones and the 2 new ones.
    EXPECT_EQ(Aborts().size(), 1u);
    EXPECT_EQ(driver().PendingReadLengths(2), (std::vector<DWORD>{2048, 2048}));
    EXPECT_EQ(ReadsSent(2), 5u);
}

TEST_F(PipeStreamTest, AFailingReadEndsTheReaderButTheStreamStaysStartedUntilStopped) {
    ASSERT_TRUE(debug->SetCallback(&recorder));
    StartAndWait(0, 2, 1024);
    // One failed read is enough: the reader aborts the pipe itself, which also clears the second
    // read, before StopStream is called.
    ASSERT_TRUE(driver().CompleteRead(0, 0, 0, ERROR_GEN_FAILURE));
    ASSERT_TRUE(WaitUntil([&] { return Aborts().size() == 1 && driver().PendingReads(0) == 0; }));
    debug->StopStream(0);
    EXPECT_EQ(Aborts().size(), 1u); // stopping an ended reader sends nothing more
    EXPECT_EQ(ReadsSent(0), 2u);    // the failed read was not queued again
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(Counters(), (std::vector<uint64_t>{0, 0, 0}));

    StartAndWait(0, 2, 1024); // and the pipe can stream again
}

TEST_F(PipeStreamTest, StoppingEndsReadsThatThePipeAbortLeavesPending) {
    // With the abort ignored, the four reads stay pending in the driver and would still write into
    // their buffers. They have to be ended another way before that memory is released.
    driver().IgnoresAbort = true;
    StartAndWait(0, 4, 1024);
    debug->StopStream(0);
    EXPECT_EQ(Aborts().size(), 1u);
    EXPECT_EQ(driver().PendingReads(0), 0u); // cancelled before the buffers went
}

TEST_F(PipeStreamTest, DetachingOrGivingTheObjectBackStopsItsStreams) {
    StartAndWait(0, 2, 1024);
    StartAndWait(1, 2, 1024);
    // Attaching the receiver that is already attached counts as detaching it first, so both
    // streams end, with one abort each.
    ASSERT_TRUE(debug->AttachDevice(receiver));
    EXPECT_EQ(Aborts().size(), 2u);
    EXPECT_EQ(driver().PendingReads(0) + driver().PendingReads(1), 0u);

    StartAndWait(2, 2, 1024);
    debug->Release();
    // Cleared because the reference has just been given back and the pointer must not be used
    // again.
    debug = nullptr;
    EXPECT_EQ(driver().PendingReads(2), 0u);
}

TEST_F(PipeStreamTest, NeedsAReceiverWithADeviceHandle) {
    CDevice* simulated = new CDevice();
    // Opened without a device path, the receiver has no handle to send reads to, so the stream is
    // refused with ERROR_INVALID_HANDLE.
    ASSERT_TRUE(simulated->Open(nullptr));
    ASSERT_TRUE(debug->AttachDevice(simulated));
    simulated->Release();
    EXPECT_FALSE(debug->StartStream(0, 2, 1024));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// What a callback gets when it tries the operations that would wait for itself.
class ReentrantCallback : public IK317DeviceDebugCallback {
public:
    CDeviceDebug* debug = nullptr;
    std::vector<std::pair<BOOL, DWORD>> results;
    std::atomic<bool> done{false};

    void WINAPI PipeStreamCallback(IK317Device*, uint32_t Pipe, void*, uint32_t) override {
        // Later blocks pass straight through, so each operation is tried once and the results stay
        // at four.
        if (done)
            return;
        Try(debug->SetCallback(static_cast<IK317DeviceDebugCallback*>(nullptr)));
        Try(debug->StartStream(Pipe, 2, 1024));
        Try(debug->AttachDevice(nullptr));
        // Returns nothing and so adds no result; that it had no effect shows in the test, where
        // the stream is still running and no abort was sent.
        debug->StopStream(Pipe);
        Try(debug->Release() == 1); // the last reference: kept
        done = true;
    }

private:
    // The call has finished by the time its result is passed in, so GetLastError still reads the
    // error that it set.
    void Try(BOOL result) { results.emplace_back(result, GetLastError()); }
};

TEST_F(PipeStreamTest, CallbacksCannotStopRestartOrReplaceTheirOwnStream) {
    ReentrantCallback callback;
    callback.debug = debug;
    ASSERT_TRUE(debug->SetCallback(&callback));
    StartAndWait(1, 2, 1024);
    ASSERT_TRUE(driver().CompleteRead(1, 1024, 0));
    ASSERT_TRUE(WaitUntil([&] { return callback.done.load(); }));
    ASSERT_EQ(callback.results.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Entry 3 is the Release, which reports that one reference remains; the other three return
        // FALSE. All four set ERROR_BUSY.
        EXPECT_EQ(callback.results[i].first, i == 3) << i;
        EXPECT_EQ(callback.results[i].second, ERROR_BUSY) << i;
    }
    // Still streaming, with its callback and receiver.
    ASSERT_TRUE(WaitUntil([&] { return driver().PendingReads(1) == 2; }));
    // Two pending reads mean that the delivered block was queued again after the callback
    // returned.
    EXPECT_TRUE(Aborts().empty());
    IK317Device* attached = nullptr;
    ASSERT_TRUE(debug->GetDevice(&attached));
    EXPECT_EQ(attached, receiver);
}

} // namespace
