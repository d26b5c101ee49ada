// Transfers that pend: their end on the receiver's thread, cancel, abort, the fault knobs,
// unplugging, and streaming on the real clock while other threads talk to the receiver.
#include "receiver_harness.h"

#include "engine/transport/start_params.h"

#include <atomic>
#include <deque>
#include <thread>

namespace k317usb_test {
namespace {

using namespace std::chrono_literals;

// Bytes per sample: two 32-bit values, which under the Counter pattern hold a running number and
// its bitwise complement.
constexpr uint32_t kSample = 8;
// At 40 us a sample the stream yields 25,000 samples a second, so advancing 32 sample times makes
// 256 bytes available.
constexpr auto kSampleTime = 40us; // type 0 on channel 1

// The default type runs at kSampleTime. The harness that comes back is the one passed in, so
// callers may ignore the result.
ReceiverHarness& Streaming(ReceiverHarness& bench, uint32_t type = 0) {
    bench.bringUp();
    StartParams params{};
    EXPECT_TRUE(BuildStartParams(1, type, 32, 0, 0, params));
    bench.programChannel(1, params);
    return bench;
}

// Numbered samples let a test tell from a read's first value which sample it began with, so lost,
// repeated or reordered data shows.
ReceiverConfig Counting() {
    ReceiverConfig config = TestConfig();
    config.Pattern = SamplePattern::Counter;
    return config;
}

// Submits the reads one after another, so their index is also their queue order. Each sits behind
// a unique_ptr because growing the vector would otherwise move transfers that have already been
// submitted.
std::vector<std::unique_ptr<PendingTransfer>> Reads(ReceiverHarness& bench, uint8_t endpoint,
                                                    size_t count, uint32_t length) {
    std::vector<std::unique_ptr<PendingTransfer>> reads;
    for (size_t i = 0; i < count; ++i) {
        reads.push_back(std::make_unique<PendingTransfer>(endpoint, std::vector<uint8_t>(length)));
        EXPECT_TRUE(reads.back()->submit(bench.receiver()));
    }
    return reads;
}

// Needs at least four bytes and does not check for them. The copy avoids reading an int32_t
// through a byte pointer of unknown alignment.
int32_t FirstCounter(const std::vector<uint8_t>& data) {
    int32_t value;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

// Four reads of 8 samples are exactly filled by the 32 samples the clock releases, so read i has
// to begin at counter 8 * i: 0, 8, 16 and 24.
TEST(PendingTransfers, EndInOrderOnTheReceiversThread) {
    ReceiverHarness bench(Counting());
    Streaming(bench);
    // Atomic because the completion writes it on another thread while the test thread reads it.
    std::atomic<std::thread::id> endedOn;
    auto reads = Reads(bench, kSamples1, 4, 8 * kSample);
    // Wraps the completion that PendingTransfer installed and passes the call on to it, so the
    // transfer's own bookkeeping still runs. The swap happens before the clock is advanced, while
    // the read still pends.
    reads[0]->transfer().Completion = [&, inner = reads[0]->transfer().Completion](Transfer& t) {
        endedOn = std::this_thread::get_id();
        inner(t);
    };
    bench.advance(32 * kSampleTime);
    for (size_t i = 0; i < reads.size(); ++i) {
        ASSERT_TRUE(reads[i]->waitEnded());
        EXPECT_EQ(reads[i]->status(), TransferStatus::Success);
        EXPECT_EQ(FirstCounter(reads[i]->data()), static_cast<int32_t>(8 * i));
    }
    EXPECT_NE(endedOn.load(), std::this_thread::get_id());
}

TEST(PendingTransfers, CancelAndAbort) {
    ReceiverHarness bench(Counting());
    Streaming(bench);
    auto reads = Reads(bench, kSamples1, 3, 16 * kSample);
    // A read on the other sample endpoint, there to show that an abort reaches one endpoint only.
    PendingTransfer other(kSamples0, std::vector<uint8_t>(64));
    ASSERT_TRUE(other.submit(bench.receiver()));

    // Cancels the middle read of the queue. The checks after it do not wait, because the transfer
    // has to be over by the time cancel returns.
    EXPECT_TRUE(bench.receiver().cancel(reads[1]->transfer()));
    EXPECT_TRUE(reads[1]->ended()) << "ended on the cancelling thread";
    EXPECT_EQ(reads[1]->status(), TransferStatus::Cancelled);
    EXPECT_TRUE(reads[1]->data().empty());
    EXPECT_FALSE(bench.receiver().cancel(reads[1]->transfer())) << "only once";

    bench.receiver().abortEndpoint(kSamples1);
    // Index 1 is left out because the cancel has already ended it.
    for (size_t i : {0, 2}) {
        EXPECT_TRUE(reads[i]->ended());
        EXPECT_EQ(reads[i]->status(), TransferStatus::Cancelled);
    }
    EXPECT_FALSE(other.ended()) << "another endpoint's transfers stay";

    // The stream goes on for the next reads; what the cancelled ones did not take is still there.
    bench.advance(16 * kSampleTime);
    const Result next = bench.bulkIn(kSamples1, 16 * kSample);
    // Counter 0 proves that none of the three ended reads consumed a sample.
    EXPECT_EQ(FirstCounter(next.Data), 0);
    // Locals are destroyed in reverse order, so this transfer goes before the harness does and
    // must not still pend then.
    bench.receiver().abortEndpoint(kSamples0);
    EXPECT_EQ(other.status(), TransferStatus::Cancelled);
}

// NoAnswer leaves a request pending until it is cancelled or the fault is cleared, whereas Stall
// ends it with an error. Both are set per request code, so 0xC4 still works while 0xC3 hangs.
TEST(PendingTransfers, ControlRequestsThatAreNotAnsweredOrStall) {
    ReceiverHarness bench;
    bench.receiver().setControlFault(0xC3, ControlFault::NoAnswer);
    PendingTransfer identity(kControlEndpoint, std::vector<uint8_t>(17));
    identity.transfer().Setup = {kRequestIn, 0xC3, 0, 0};
    ASSERT_TRUE(identity.submit(bench.receiver()));
    // The control pipe takes one request at a time: the next waits behind it.
    PendingTransfer table(kControlEndpoint, std::vector<uint8_t>(8));
    table.transfer().Setup = {kRequestIn, 0xC4, 0, 0};
    ASSERT_TRUE(table.submit(bench.receiver()));
    EXPECT_TRUE(bench.receiver().cancel(identity.transfer()));
    EXPECT_EQ(identity.status(), TransferStatus::Cancelled);
    // Cancelling the first request frees the pipe for this one. It is answered on another thread,
    // hence the wait.
    ASSERT_TRUE(table.waitEnded());
    EXPECT_EQ(table.status(), TransferStatus::Success);

    // Answered once the fault is cleared.
    PendingTransfer later(kControlEndpoint, std::vector<uint8_t>(17));
    later.transfer().Setup = {kRequestIn, 0xC3, 0, 0};
    ASSERT_TRUE(later.submit(bench.receiver()));
    // The request was submitted while the fault was still set, so clearing the fault has to wake a
    // request that already pends, not just affect later ones.
    bench.receiver().setControlFault(0xC3, ControlFault::None);
    ASSERT_TRUE(later.waitEnded());
    EXPECT_EQ(later.data().size(), 17u);

    bench.receiver().setControlFault(0xC0, ControlFault::Stall);
    EXPECT_EQ(bench.vendorOut(0xC0, 0xA0).Status, TransferStatus::Stall);
    // A stalled request must have no effect: the 0xA0 it carried is not recorded.
    EXPECT_TRUE(bench.receiver().statusBytes().empty());
}

TEST(PendingTransfers, EndpointsThatAreNotAnsweredShortOrHalted) {
    ReceiverHarness bench(Counting());
    Streaming(bench);

    // No answer on the reply endpoint: a register read waits until the knob is cleared.
    bench.receiver().setNoAnswer(kReplyEndpoint, true);
    const auto read = EncodeRegisterRead(3);
    // Only the reply is held back; the command itself is accepted as usual.
    ASSERT_EQ(bench.bulkOut(kCommandEndpoint, {read.begin(), read.end()}).Status,
              TransferStatus::Success);
    PendingTransfer reply(kReplyEndpoint, std::vector<uint8_t>(1024));
    ASSERT_TRUE(reply.submit(bench.receiver()));
    bench.receiver().setNoAnswer(kReplyEndpoint, false);
    ASSERT_TRUE(reply.waitEnded());
    // The 6-byte reply ends the read although its buffer has room for 1024.
    EXPECT_EQ(reply.data().size(), 6u);

    // Short transfers: the next two reads end after 20 bytes, the stream continues unbroken.
    bench.advance(20 * kSampleTime);
    // The 20 sample times give 160 bytes, enough for 20 + 20 + 64 = 104. Since 20 bytes are two
    // and a half samples, the second read starts in the middle of sample 2, and the third is back
    // on a boundary at 40 / 8 = sample 5.
    bench.receiver().shortenTransfers(kSamples1, 2, 20);
    const Result a = bench.bulkIn(kSamples1, 64);
    const Result b = bench.bulkIn(kSamples1, 64);
    const Result c = bench.bulkIn(kSamples1, 64);
    EXPECT_EQ(a.Data.size(), 20u);
    EXPECT_EQ(b.Data.size(), 20u);
    ASSERT_EQ(c.Data.size(), 64u);
    EXPECT_EQ(FirstCounter({c.Data.begin(), c.Data.end()}), 5) << "40 bytes were taken before";

    // A short write: only its first command reaches the FPGA.
    bench.receiver().shortenTransfers(kCommandEndpoint, 1, 6);
    const auto first = EncodeRegisterWrite(300, 1);
    const auto second = EncodeRegisterWrite(301, 1);
    std::vector<uint8_t> both(first.begin(), first.end());
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(bench.bulkOut(kCommandEndpoint, both).Data.size(), 6u);
    EXPECT_EQ(bench.readRegister(300), 1);
    EXPECT_EQ(bench.readRegister(301), 0);

    // A halt ends the waiting transfer at once and every later one until it is cleared.
    PendingTransfer waiting(kSamples1, std::vector<uint8_t>(1 << 20));
    ASSERT_TRUE(waiting.submit(bench.receiver()));
    bench.receiver().haltEndpoint(kSamples1);
    ASSERT_TRUE(waiting.waitEnded());
    EXPECT_EQ(waiting.status(), TransferStatus::Stall);
    EXPECT_EQ(bench.bulkIn(kSamples1, 8).Status, TransferStatus::Stall);
    // The standard CLEAR_FEATURE(ENDPOINT_HALT) request, with the endpoint address as its index.
    EXPECT_EQ(bench.control({0x02, 1, 0, kSamples1}, {}).Status, TransferStatus::Success);
    // One sample time supplies the 8 bytes that the next read asks for.
    bench.advance(kSampleTime);
    EXPECT_EQ(bench.bulkIn(kSamples1, 8).Status, TransferStatus::Success);
}

// Holds one kind of transfer open on each pipe: samples with the clock standing still, a reply to
// which no command was sent, and a control request kept waiting by the fault. All must be over
// when unplug returns, so nothing here waits.
TEST(PendingTransfers, UnpluggingEndsEverything) {
    ReceiverHarness bench(Counting());
    Streaming(bench);
    bench.receiver().setControlFault(0xC4, ControlFault::NoAnswer);
    auto reads = Reads(bench, kSamples1, 2, 64);
    auto replies = Reads(bench, kReplyEndpoint, 1, 1024);
    PendingTransfer control(kControlEndpoint, std::vector<uint8_t>(8));
    control.transfer().Setup = {kRequestIn, 0xC4, 0, 0};
    ASSERT_TRUE(control.submit(bench.receiver()));

    bench.receiver().unplug();
    EXPECT_FALSE(bench.receiver().plugged());
    for (PendingTransfer* pending : {reads[0].get(), reads[1].get(), replies[0].get(), &control}) {
        EXPECT_TRUE(pending->ended());
        EXPECT_EQ(pending->status(), TransferStatus::DeviceGone);
    }
    // Requests made after the unplugging fail in the same way as those that were pending.
    EXPECT_EQ(bench.vendorIn(0xC3, 17).Status, TransferStatus::DeviceGone);
    EXPECT_EQ(bench.bulkOut(kCommandEndpoint, {0, 0}).Status, TransferStatus::DeviceGone);
}

TEST(PendingTransfers, DestroyingTheReceiverEndsWhatPends) {
    // Declared outside the inner scope so that it outlives the receiver and can be examined after
    // the harness is gone.
    PendingTransfer read(kSamples1, std::vector<uint8_t>(64));
    {
        ReceiverHarness bench(Counting());
        Streaming(bench);
        ASSERT_TRUE(read.submit(bench.receiver()));
    }
    EXPECT_TRUE(read.ended());
    EXPECT_EQ(read.status(), TransferStatus::DeviceGone);
}

// On the real clock: one thread keeps four reads queued on a 1 MS/s stream while another talks
// registers and a third retunes the other channel; the stream stays whole and in order.
TEST(PendingTransfers, RealTimeStreamWhileOtherThreadsTalkToTheReceiver) {
    ReceiverHarness bench(Counting(), RealClock());
    Streaming(bench, 16);
    std::atomic<bool> done{false};

    // Each value is read back before the next is written, so a reply that got lost or mixed up
    // with another shows as a mismatch. The uint16_t counter may wrap, since only equality counts.
    std::thread registers([&] {
        for (uint16_t i = 0; !done; ++i) {
            bench.writeRegister(400, i);
            ASSERT_EQ(bench.readRegister(400), i);
        }
    });
    std::thread retuner([&] {
        for (uint32_t i = 0; !done; ++i)
            bench.writeWord(17, i);
    });

    // 65,536 bytes, or about 8 ms of stream at 1 MS/s. Four queued reads give some 33 ms of slack,
    // and all 24 take about 0.2 s.
    constexpr uint32_t kReadBytes = 8192 * kSample;
    constexpr int kReads = 24;
    std::deque<std::unique_ptr<PendingTransfer>> queued;
    uint32_t expected = 0;
    for (int submitted = 0, received = 0; received < kReads;) {
        // Tops the queue up to four before each wait, so the receiver has a read to fill while
        // this thread checks the last one.
        while (queued.size() < 4 && submitted < kReads) {
            queued.push_back(
                std::make_unique<PendingTransfer>(kSamples1, std::vector<uint8_t>(kReadBytes)));
            queued.back()->submit(bench.receiver());
            ++submitted;
        }
        // Waiting on the front alone is enough because reads on one endpoint end in the order they
        // were submitted.
        ASSERT_TRUE(queued.front()->waitEnded());
        const std::vector<uint8_t> data = queued.front()->data();
        ASSERT_EQ(data.size(), kReadBytes);
        for (uint32_t k = 0; k < 8192; ++k) {
            int32_t pair[2];
            std::memcpy(pair, data.data() + k * kSample, sizeof pair);
            ASSERT_EQ(pair[0], static_cast<int32_t>(expected)) << "read " << received;
            ASSERT_EQ(pair[1], static_cast<int32_t>(~expected));
            // Runs on across reads, so a gap between two reads is caught just like one inside a
            // read.
            ++expected;
        }
        queued.pop_front();
        ++received;
    }
    // Must come before the joins, as both threads loop until they see it.
    done = true;
    registers.join();
    retuner.join();
    EXPECT_EQ(bench.receiver().channel(1).DroppedBytes, 0u);
}

} // namespace
} // namespace k317usb_test
