// The transport base: stream start/run/stop wrappers and the stream thread they manage, the
// power, status-mode and coherent-mode wrappers, and the transport-side playback stream, on a
// transport whose hardware operations only count their calls.
#include "engine/device/ddc_type_table.h"
#include "engine/transport/driver.h"
#include "tests/engine_core/recording_owner.h"
#include "tests/engine_core/test_support.h"

#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Hardware operations recorded in the order they happen; stream threads mark their reads as
// queued a little late, so that a start that does not wait for them is caught.
class CountingTransport : public CDriver {
public:
    explicit CountingTransport(CDriverOwner* owner) : CDriver(owner) {}
    // Streams and playback end here, in the derived destructor, because virtual calls made from
    // the base destructor would no longer reach the overrides below and the threads use members of
    // this class. The gate is closed last, since PlaybackThread may be waiting on it.
    ~CountingTransport() override {
        StopChannel(0);
        StopChannel(1);
        EndPlayback();
        CloseHandle(PlaybackGate);
    }

    // Neither thread body below appends to this list, so it needs no lock.
    std::vector<std::string> Calls;
    // SetPower returns this after recording the call, so a refused request still shows up in
    // Calls.
    DWORD PowerError = ERROR_SUCCESS;
    DWORD ModeError = ERROR_SUCCESS;
    // One flag per channel, set on the stream thread and read by RunStream on the caller's thread,
    // hence atomic.
    std::atomic<bool> ReadsQueued[2] = {false, false};
    bool GiveUp = false; // the stream thread ends at once, without a word to its starter
    // Raised after a block has gone back to FreeBlocks, so a test that reads n here knows that n
    // blocks have been returned.
    std::atomic<int> PlaybackBlocks{0};
    // While reset, the playback thread holds the filled blocks instead of playing them.
    HANDLE PlaybackGate = CreateEventA(nullptr, TRUE, TRUE, nullptr);

    DWORD ArmSync(uint32_t) override { return 0; }
    DWORD FireSync(uint32_t) override { return 0; }
    BOOL WaitOverlapped(OVERLAPPED*) override { return TRUE; }
    void CancelIo() override {}
    BOOL IsDemo() override { return FALSE; }
    BOOL GetCalibrationCurve(uint32_t, uint32_t, float*, uint32_t) override { return TRUE; }
    BOOL IsConnected() override { return TRUE; }
    BOOL SetInverted(BOOL) override { return TRUE; }
    BOOL SetZoneInverted(BOOL) override { return TRUE; }
    DWORD Open() override { return 0; }
    DWORD SetPower(BOOL on) override {
        Calls.push_back(on ? "power on" : "power off");
        return PowerError;
    }
    DWORD SetStatusMode(uint8_t mode) override {
        Calls.push_back("status " + std::to_string(mode));
        return ModeError;
    }
    DWORD SetCoherentMode(uint32_t mode) override {
        Calls.push_back("coherent " + std::to_string(mode));
        return ModeError;
    }
    void RefreshTuning() override { Calls.push_back("refresh"); }
    DWORD StartStream(DDCStream* stream) override {
        Calls.push_back("start " + std::to_string(stream->Channel));
        return CDriver::StartStream(stream);
    }
    // Answers from the flag alone and does not call the base: a run request that comes before the
    // reads are queued gets ERROR_NOT_READY.
    DWORD RunStream(DDCStream* stream) override {
        Calls.push_back("run " + std::to_string(stream->Channel));
        return ReadsQueued[stream->Channel] ? ERROR_SUCCESS : ERROR_NOT_READY;
    }
    void StopStream(DDCStream* stream) override {
        Calls.push_back("stop " + std::to_string(stream->Channel));
        CDriver::StopStream(stream);
        // Cleared after the base has stopped the stream. Cleared earlier, a thread still in its 20
        // ms sleep could set it again and make the next run look ready.
        ReadsQueued[stream->Channel] = false;
    }
    void StreamThread(DDCStream* stream) override {
        if (GiveUp)
            return;
        Sleep(20);
        // The flag has to be set before the signal, because the starter may return as soon as it
        // is signalled and look at the flag.
        ReadsQueued[stream->Channel] = true;
        SignalReady(stream);
        // Keeps the thread alive until the stop request, so that its handle still names a running
        // thread when a test asks for its priority.
        WaitForSingleObject(stream->StopEvent, INFINITE);
    }
    DWORD StartPlayback() override {
        Calls.push_back("start playback");
        return CDriver::StartPlayback();
    }
    void StopPlayback() override {
        Calls.push_back("stop playback");
        CDriver::StopPlayback();
    }
    // Hands every queued block on as it is: 16-bit pairs read as floats would be garbage, so
    // the test queues float pairs directly.
    void PlaybackThread() override {
        // The stop event stands first in both wait arrays. When several objects are signalled the
        // wait reports the lowest index, so a stop wins over filled blocks and over an open gate,
        // and only result 1 keeps the loop going.
        PlaybackStream& playback = PlaybackRecord;
        HANDLE waits[] = {playback.StopEvent, playback.FilledBlocks.GetEvent()};
        HANDLE gate[] = {playback.StopEvent, PlaybackGate};
        // The gate is waited for before Pop, so a block held back by a closed gate stays in
        // FilledBlocks and is not yet free for the next queue call.
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 &&
               WaitForMultipleObjects(2, gate, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            if (float* block = playback.FilledBlocks.Pop()) {
                // The second argument counts float pairs. A float pair takes twice the room of a
                // 16-bit pair, so a 64-sample buffer holds 64 / 2 = 32 of them.
                DeliverPlaybackSamples(block, playback.SamplesPerBuffer / 2);
                playback.FreeBlocks.Push(block);
                ++PlaybackBlocks;
            }
        }
    }
};

class DriverMachineryTest : public ::testing::Test {
protected:
    DriverMachineryTest() : handlesBefore(k317test::OpenHandleCount()) {}
    ~DriverMachineryTest() override {
        // The transport goes before the handle count is taken, because its own handles must be
        // closed by then, and before the owner it points to, which is destroyed later as a member.
        delete transport;
        EXPECT_EQ(k317test::OpenHandleCount(), handlesBefore) << "a handle was left open";
    }
    // Drops the "power on" entry, so the call lists expected by the tests begin with their own
    // first action.
    void powerOn() {
        ASSERT_TRUE(transport->ChangePower(TRUE));
        transport->Calls.clear();
    }

    // Declared ahead of the transport because members are initialised in declaration order: the
    // count has to be taken before the transport creates its handles.
    size_t handlesBefore;
    RecordingOwner owner;
    CountingTransport* transport = new CountingTransport(&owner);
};

TEST_F(DriverMachineryTest, ConstructionDefaults) {
    const DeviceInfo& info = transport->Info();
    EXPECT_EQ(uint32_t{info.ReservedWord}, 1u); // copies: the record is packed
    EXPECT_EQ(uint32_t{info.DDC1TypeCount}, 33u);
    EXPECT_FALSE(transport->IsPowered());
    EXPECT_EQ(transport->GetStatusMode(), 0u);
    EXPECT_EQ(transport->CoherentMode(), 0u);
    EXPECT_EQ(transport->Stream(0).DDCType, 19u);
    // The stream's Info has to match the table row of its default type from the start, before any
    // channel has been started.
    EXPECT_EQ(transport->Stream(0).Info.SampleRate, DDCTypeTable[19].SampleRate);
    EXPECT_EQ(transport->Stream(1).DDCType, 0u);
    EXPECT_EQ(transport->Stream(1).Info.Bandwidth, DDCTypeTable[0].Bandwidth);
    EXPECT_EQ(transport->Playback().DDCType, 22u);
    for (uint32_t channel : {0u, 1u}) {
        EXPECT_EQ(transport->Stream(channel).Channel, channel);
        EXPECT_EQ(transport->Stream(channel).Frequency, 0u);
        EXPECT_EQ(transport->Stream(channel).Phase, 0.0);
        EXPECT_FALSE(transport->Stream(channel).Running);
    }
}

TEST_F(DriverMachineryTest, PowerIsSentOnceAndPowerOffStopsEveryStreamFirst) {
    // Both calls ask for the same state, so one request goes out. Comparing the raw values 2 and 1
    // would send a second.
    EXPECT_TRUE(transport->ChangePower(2)); // any non-zero value is on
    EXPECT_TRUE(transport->ChangePower(TRUE));
    EXPECT_EQ(transport->Calls, std::vector<std::string>{"power on"});
    EXPECT_TRUE(transport->IsPowered());

    ASSERT_TRUE(transport->StartChannel(0, 25, 1000));
    ASSERT_TRUE(transport->StartChannel(1, 3, 500));
    transport->Calls.clear();
    EXPECT_TRUE(transport->ChangePower(FALSE));
    // The streams are stopped while the receiver still has power; the power request comes last.
    EXPECT_EQ(transport->Calls, (std::vector<std::string>{"stop 0", "stop 1", "power off"}));
    EXPECT_FALSE(transport->Stream(0).Running);
    EXPECT_FALSE(transport->Stream(1).Running);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(DriverMachineryTest, FailedPowerChangeKeepsTheFlagAndReportsTheError) {
    transport->PowerError = ERROR_GEN_FAILURE;
    // Cleared so that the code read below can only come from this power change.
    SetLastError(0);
    EXPECT_FALSE(transport->ChangePower(TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(transport->IsPowered());
}

TEST_F(DriverMachineryTest, ModeChangesAreSentOnlyWhenTheModeChanges) {
    // Both modes start at 0, so asking for 0 is no change and nothing is sent.
    EXPECT_TRUE(transport->ChangeStatusMode(0));
    EXPECT_TRUE(transport->ChangeCoherentMode(0));
    EXPECT_TRUE(transport->Calls.empty());

    EXPECT_TRUE(transport->ChangeStatusMode(2));
    EXPECT_TRUE(transport->ChangeCoherentMode(1));
    // The refresh follows the coherent mode change; the status mode change brings none.
    EXPECT_EQ(transport->Calls, (std::vector<std::string>{"status 2", "coherent 1", "refresh"}));
    EXPECT_EQ(transport->GetStatusMode(), 2u);
    EXPECT_EQ(transport->CoherentMode(), 1u);

    transport->ModeError = ERROR_NOT_SUPPORTED;
    transport->Calls.clear();
    EXPECT_FALSE(transport->ChangeCoherentMode(2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(transport->ChangeStatusMode(1));
    // Both requests were sent and refused. The stored modes must stay at 1 and 2, or a later retry
    // of the same mode would be taken for no change and skipped.
    EXPECT_EQ(transport->Calls, (std::vector<std::string>{"coherent 2", "status 1"}));
    EXPECT_EQ(transport->CoherentMode(), 1u); // no refresh, nothing stored
    EXPECT_EQ(transport->GetStatusMode(), 2u);
}

TEST_F(DriverMachineryTest, StartChannelRefusesBadRequestsWithTheirCodes) {
    struct Case {
        bool powered;
        uint32_t channel, type, samples;
        DWORD error;
    };
    // The unpowered case has to come first, since power stays on once a later case has switched it
    // on. The others each break one limit: channel 2 of 0 to 1, type 33 of 0 to 32, and a buffer
    // of 0 samples. Code 87 is ERROR_INVALID_PARAMETER.
    for (Case c : {Case{false, 1, 0, 100, ERROR_NOT_READY}, Case{true, 2, 0, 100, 87},
                   Case{true, 0, 33, 100, 87}, Case{true, 1, 0, 0, 87}}) {
        if (c.powered)
            transport->ChangePower(TRUE);
        SetLastError(0);
        EXPECT_FALSE(transport->StartChannel(c.channel, c.type, c.samples));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(transport->Stream(0).Running || transport->Stream(1).Running);
    EXPECT_FALSE(transport->SetDDCFrequency(2, 1000));
    EXPECT_FALSE(transport->SetDDCPhase(2, 1.0));
    // RunChannel returns its error code directly, whereas the calls around it return a success
    // flag.
    EXPECT_EQ(transport->RunChannel(2), 87u);
    EXPECT_FALSE(transport->StopChannel(2));
}

TEST_F(DriverMachineryTest, StartWaitsForTheStreamThreadToQueueItsReads) {
    powerOn();
    ASSERT_TRUE(transport->StartChannel(1, 5, 4096));
    // The thread sets this flag only after 20 ms, so a start that returned right after creating
    // the thread would fail here.
    EXPECT_TRUE(transport->ReadsQueued[1]); // before the run request can be sent
    EXPECT_EQ(transport->RunChannel(1), 0u);
    EXPECT_EQ(GetThreadPriority(transport->Stream(1).Thread), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_TRUE(transport->StopChannel(1));
    EXPECT_FALSE(transport->Stream(1).Running);

    // A thread that gives up without signalling still lets the start return, and its ready
    // event is closed for it (the fixture counts the handles).
    transport->GiveUp = true;
    // No ready signal will come from this thread, so a start that waited for the signal alone
    // would hang here.
    ASSERT_TRUE(transport->StartChannel(1, 5, 4096));
    // The flag from the first run was cleared by StopStream, so the run request is refused.
    EXPECT_NE(transport->RunChannel(1), 0u); // no reads were queued
    EXPECT_TRUE(transport->StopChannel(1));
}

TEST_F(DriverMachineryTest, RestartHappensOnlyForOtherParametersAndKeepsTuning) {
    powerOn();
    // Tuned before the first start; the values must survive two restarts and the final stops, and
    // are checked at the end.
    transport->SetDDCFrequency(0, 12'345'678);
    transport->SetDDCPhase(0, 45.5);
    ASSERT_TRUE(transport->StartChannel(0, 30, 8192));
    // Same type and same buffer size as the running stream, so it is left alone.
    ASSERT_TRUE(transport->StartChannel(0, 30, 8192));
    EXPECT_EQ(transport->Calls, std::vector<std::string>{"start 0"});

    // First only the buffer size differs, then only the type. Either one is enough for a stop
    // followed by a new start.
    ASSERT_TRUE(transport->StartChannel(0, 30, 4096));
    ASSERT_TRUE(transport->StartChannel(0, 31, 4096));
    EXPECT_EQ(transport->Calls,
              (std::vector<std::string>{"start 0", "stop 0", "start 0", "stop 0", "start 0"}));
    const DDCStream& stream = transport->Stream(0);
    EXPECT_EQ(stream.DDCType, 31u);
    EXPECT_EQ(stream.Info.SampleRate, 33'333'333u);
    EXPECT_EQ(stream.SamplesPerBuffer, 4096u);
    ASSERT_TRUE(transport->StopChannel(0));
    ASSERT_TRUE(transport->StopChannel(0)); // stopping a stopped channel is harmless
    EXPECT_EQ(stream.Frequency, 12'345'678u);
    EXPECT_EQ(stream.Phase, 45.5);
}

TEST_F(DriverMachineryTest, StartStopCyclesLeaveNoHandleBehind) {
    powerOn();
    // Counted with power on and no stream running, the state that the power-off below must lead
    // back to.
    size_t idle = k317test::OpenHandleCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Channels alternate and the type rises from 10 to 29, so a channel left running is
        // restarted with another type: cycle 2 leaves channel 0 on type 12 and cycle 4 restarts it
        // with 14. Stops by request, by restart and by power-off are thus all covered, the last
        // for channel 1, still running after cycle 19.
        ASSERT_TRUE(transport->StartChannel(cycle % 2, 10 + cycle, 256));
        if (cycle % 3 == 0) {
            ASSERT_TRUE(transport->StopChannel(cycle % 2));
        }
    }
    ASSERT_TRUE(transport->ChangePower(FALSE));
    EXPECT_EQ(k317test::OpenHandleCount(), idle);
}

TEST_F(DriverMachineryTest, PlaybackStreamResamplesNothingAndHandsOnFullOutputBlocks) {
    powerOn();
    EXPECT_FALSE(transport->StartPlayback() == ERROR_SUCCESS); // not configured yet
    ASSERT_TRUE(transport->ConfigurePlayback(27, 64));
    ASSERT_EQ(transport->StartPlayback(), 0u);
    // Kept to show further down that the refused second start did not replace the running thread.
    HANDLE thread = transport->Playback().Thread;
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(transport->StartPlayback(), static_cast<DWORD>(ERROR_BUSY)); // already running
    EXPECT_EQ(transport->Playback().Thread, thread);
    EXPECT_FALSE(transport->ConfigurePlayback(28, 64));
    EXPECT_FALSE(transport->StartChannel(0, 27, 64)); // channel 0 serves the playback
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_TRUE(transport->StartChannel(1, 5, 64));

    // Each block carries 32 float pairs, half an output block.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<float> block(128);
    for (int b = 0; b < 4; ++b) {
        // The values run on from block to block: block 1 holds 64 to 127, and output 1 must hold
        // 128 to 255, joined from blocks 2 and 3. A lost, repeated or swapped block shows as a
        // wrong number.
        for (int k = 0; k < 64; ++k)
            block[k] = static_cast<float>(b * 64 + k);
        ASSERT_TRUE(transport->QueuePlaybackBlock(block.data(), stop));
    }
    // Four blocks of 64 floats make 256, which is two output blocks of 128.
    ASSERT_TRUE(owner.WaitForFloatBlocks(2));
    auto outputs = owner.TakeFloatBlocks();
    ASSERT_EQ(outputs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(outputs[i].size(), 128u);
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ(outputs[i][k], static_cast<float>(i * 128 + k));
    }
    // With the player holding both blocks, a third waits for a free one and gives up on the
    // stop event.
    ASSERT_TRUE(Eventually([&] { return transport->PlaybackBlocks == 4; }));
    // Closed only after all four blocks are counted and therefore free again; otherwise one of the
    // next two calls could find no free block.
    ResetEvent(transport->PlaybackGate);
    ASSERT_TRUE(transport->QueuePlaybackBlock(block.data(), stop));
    ASSERT_TRUE(transport->QueuePlaybackBlock(block.data(), stop));
    // Set before the third call, which can get no block while the gate is closed and would
    // otherwise wait.
    SetEvent(stop);
    EXPECT_FALSE(transport->QueuePlaybackBlock(block.data(), stop));
    SetEvent(transport->PlaybackGate);
    // The opened gate lets the two held blocks through, 4 + 2 = 6; the refused third one never
    // arrives.
    EXPECT_TRUE(Eventually([&] { return transport->PlaybackBlocks == 6; }));
    CloseHandle(stop);

    transport->Calls.clear();
    EXPECT_TRUE(transport->ChangePower(FALSE));
    // Channel 0 is missing from the list because its start was refused while playback ran.
    EXPECT_EQ(transport->Calls, (std::vector<std::string>{"stop 1", "stop playback", "power off"}));
    EXPECT_FALSE(transport->Playback().Running);
    // With playback stopped the call has to fail by itself, as there is no stop event here to end
    // a wait.
    EXPECT_FALSE(transport->QueuePlaybackBlock(block.data(), nullptr));
}

} // namespace
