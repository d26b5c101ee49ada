/*
 * Exercises the diagnostic object against a receiver whose driver is faked, checking both what a
 * call returns and which requests reached the driver. The fixture opens the receiver and attaches
 * it before each test, and afterwards releases whichever of the two pointers is not null. A test
 * that gives up one of those references itself must therefore clear the pointer. Expected
 * reference counts are read from the return value of AddRef, which includes the reference just
 * added, so a Release follows to restore the count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/enum/enumerator.h"
#include "tests/engine_debug/debug_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Attaching a receiver ----

TEST_F(DebugObjectTest, HoldsOneReferenceOnTheAttachedReceiverUntilDetached) {
    IK317Device* attached = nullptr;
    ASSERT_TRUE(debug->GetDevice(&attached));
    EXPECT_EQ(attached, receiver);
    // A count of 3 also shows that GetDevice lends the pointer without adding a reference.
    EXPECT_EQ(receiver->AddRef(), 3); // the test's, the diagnostic object's, this one
    receiver->Release();

    // The diagnostic object alone keeps the receiver now; re-attaching it must not let it go.
    receiver->Release();
    // TearDown would otherwise release a reference that the test has already given up.
    receiver = nullptr;
    // The count is 1 here. Releasing the old receiver before referencing the new one would take it
    // to 0 and close it, although both are the same object.
    ASSERT_TRUE(debug->AttachDevice(attached));
    EXPECT_EQ(driver().Closes(), 0u);
    EXPECT_TRUE(attached->IsOpen());

    EXPECT_TRUE(debug->AttachDevice(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(driver().Closes(), 1u); // the last reference went, and the receiver was closed
    ASSERT_TRUE(debug->GetDevice(&attached));
    EXPECT_EQ(attached, nullptr);
}

TEST_F(DebugObjectTest, RefusesObjectsThatAreNotReceiversAndThenHoldsNone) {
    CEnumerator enumerator;
    // The cast defeats the compiler's type check, so the mismatch has to be found at run time.
    EXPECT_FALSE(debug->AttachDevice(
        reinterpret_cast<IK317Device*>(static_cast<IK317DeviceEnumerator*>(&enumerator))));
    EXPECT_EQ(GetLastError(), ERROR_DATATYPE_MISMATCH);
    // The pointer starts non-null, so the null found below must have been written by GetDevice.
    IK317Device* attached = receiver;
    ASSERT_TRUE(debug->GetDevice(&attached));
    EXPECT_EQ(attached, nullptr);
    // The two are the test's reference and this one; it would be 3 if the refused attach had kept
    // the old receiver.
    EXPECT_EQ(receiver->AddRef(), 2); // the previous receiver was released
    receiver->Release();

    EXPECT_FALSE(debug->AttachDevice(debug)); // itself: it would hold its own last reference
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(debug->GetDevice(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DebugObjectTest, BothInterfacesShareOneReferenceCount) {
    // The same object is seen through its two base interfaces. The count goes 1, 2, 1, 2, 1, 0
    // across both, which separate counters could not produce.
    IK317Device* receiverSide = debug;
    IK317DeviceDebug* debugSide = debug;
    EXPECT_EQ(receiverSide->AddRef(), 2);
    EXPECT_EQ(debugSide->Release(), 1);
    EXPECT_EQ(receiverSide->AddRef(), 2);
    EXPECT_EQ(receiverSide->Release(), 1);
    EXPECT_EQ(debugSide->Release(), 0); // deletes it, releasing the receiver
    // The object is gone, so TearDown must not release it again.
    debug = nullptr;
    EXPECT_EQ(receiver->AddRef(), 2);
    receiver->Release();
}

// ---- Without a usable receiver ----

struct ReceiverCall {
    const char* name;
    std::function<uint32_t(CDeviceDebug&)> call;
};

// Every result is widened to uint32_t so that BOOL, 16-bit and 32-bit returns can be compared with
// 0 in one loop. The arguments are meant to pass the argument checks, leaving the receiver as the
// reason for failure.
const std::vector<ReceiverCall> kReceiverCalls = {
    {"WritePipe",
     [](CDeviceDebug& d) {
         char b = 0;
         return uint32_t(d.WritePipe(0, &b, 1));
     }},
    {"ReadPipe",
     [](CDeviceDebug& d) {
         char b = 0;
         return uint32_t(d.ReadPipe(0, &b, 1));
     }},
    {"StartStream", [](CDeviceDebug& d) { return uint32_t(d.StartStream(0, 2, 1024)); }},
    {"SetStatusMode", [](CDeviceDebug& d) { return uint32_t(d.SetStatusMode(1)); }},
    {"PrepareDDC1", [](CDeviceDebug& d) { return uint32_t(d.PrepareDDC1(1024)); }},
    {"SetFirstNyquistZone", [](CDeviceDebug& d) { return uint32_t(d.SetFirstNyquistZone(1)); }},
    {"GetADCStatus", [](CDeviceDebug& d) { return uint32_t(d.GetADCStatus()); }},
    {"GetCOMPortRxWaiting", [](CDeviceDebug& d) { return d.GetCOMPortRxWaiting(); }},
    {"GetCOMPortTxWaiting", [](CDeviceDebug& d) { return d.GetCOMPortTxWaiting(); }},
};

TEST_F(DebugObjectTest, OperationsOnTheReceiverFailWith6WithoutAnOpenOne) {
    CDevice* closed = new CDevice();
    // The cast gives both list elements the type CDevice*, without which the loop's list type
    // could not be deduced. The first round has no receiver, the second one that was never opened.
    for (CDevice* attached : {static_cast<CDevice*>(nullptr), closed}) {
        ASSERT_TRUE(debug->AttachDevice(attached));
        for (const ReceiverCall& c : kReceiverCalls) {
            // Cleared each time, so that the error left by the previous call cannot satisfy the
            // check.
            SetLastError(0);
            EXPECT_EQ(c.call(*debug), 0u) << c.name;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
        }
    }
    // The diagnostic object still holds the closed receiver here; the detach on the next line
    // drops the last reference.
    closed->Release();
    ASSERT_TRUE(debug->AttachDevice(nullptr));
    SetLastError(0);
    EXPECT_FALSE(debug->RunDDC1());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    debug->ArmSync(); // nothing to reach: nothing happens
    debug->FireSync();
    // Counters and stopping a stream need no receiver.
    uint64_t counters[3] = {1, 1, 1};
    EXPECT_TRUE(debug->GetStreamCounters(counters, sizeof counters));
    EXPECT_EQ(counters[0] + counters[1] + counters[2], 0u);
    debug->StopStream(0);
}

// ---- Raw transfers ----

TEST_F(DebugObjectTest, RawTransfersRefuseBadArgumentsBeforeReachingTheDevice) {
    char byte = 0;
    // Opening the receiver has already logged requests, so the log is compared with its earlier
    // size and not with zero.
    const size_t before = driver().Log().size();
    // Valid pipes are 0 to 2, so 3 is the first one past the end and 0xFFFFFFFF is the largest
    // value.
    for (uint32_t pipe : {3u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(debug->WritePipe(pipe, &byte, 1));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(debug->ReadPipe(pipe, &byte, 1));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(debug->WritePipe(0, nullptr, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(debug->ReadPipe(0, &byte, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(driver().Log().size(), before);
}

TEST_F(DebugObjectTest, RawTransfersReachEachPipeOnce) {
    for (uint32_t pipe = 0; pipe < 3; ++pipe) {
        // The pipe number is part of the data in both directions, so a transfer sent to the wrong
        // pipe would not compare equal.
        Bytes sent = {0xA0, static_cast<unsigned char>(pipe), 0x55};
        ASSERT_TRUE(debug->WritePipe(pipe, sent.data(), sent.size()));
        auto writes = driver().Requests(IoctlWritePipeOf(pipe));
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].Output, sent);

        driver().AnswerReads(pipe, {0xC0, static_cast<unsigned char>(pipe), 0x77, 0x78});
        Bytes received(4, 0);
        ASSERT_TRUE(debug->ReadPipe(pipe, received.data(), received.size()));
        EXPECT_EQ(received, (Bytes{0xC0, static_cast<unsigned char>(pipe), 0x77, 0x78}));
        EXPECT_EQ(driver().Requests(IoctlReadPipeOf(pipe)).size(), 1u);
    }
}

TEST_F(DebugObjectTest, RawTransfersReportOnlyThatTheDeviceFailed) {
    driver().Fail(IoctlWritePipe1, ERROR_GEN_FAILURE);
    driver().Fail(IoctlReadPipe2, ERROR_GEN_FAILURE);
    char byte = 1;
    EXPECT_FALSE(debug->WritePipe(1, &byte, 1));
    EXPECT_FALSE(debug->ReadPipe(2, &byte, 1));
    // One logged request each shows that a failed transfer is not retried.
    EXPECT_EQ(driver().Requests(IoctlWritePipe1).size(), 1u);
    EXPECT_EQ(driver().Requests(IoctlReadPipe2).size(), 1u);
}

// ---- Driver test operations ----

TEST_F(DebugObjectTest, StatusModeIsSentOnlyWhenItChanges) {
    EXPECT_FALSE(debug->SetStatusMode(3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(debug->SetStatusMode(0)); // the mode the driver starts with
    EXPECT_TRUE(driver().Requests(IoctlSetStatusMode).empty());

    driver().Fail(IoctlSetStatusMode, ERROR_GEN_FAILURE);
    EXPECT_FALSE(debug->SetStatusMode(2));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    driver().Fail(IoctlSetStatusMode, 0);
    EXPECT_TRUE(debug->SetStatusMode(2)); // not stored by the failure: sent again
    EXPECT_TRUE(debug->SetStatusMode(2));
    // Three calls asked for mode 2, but only the failed one and its repeat were sent. The fake
    // logs a request before failing it, so the successful one is at index 1.
    auto sent = driver().Requests(IoctlSetStatusMode);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].Input, Bytes{2});
}

TEST_F(DebugObjectTest, SyncLineAdcAndSerialCountsReachTheReceiver) {
    debug->ArmSync();
    debug->FireSync();
    // The value 1 as four bytes, lowest byte first.
    const Bytes one = {1, 0, 0, 0};
    ASSERT_EQ(driver().Requests(IoctlArmSync).size(), 1u);
    EXPECT_EQ(driver().Requests(IoctlArmSync)[0].Input, one);
    ASSERT_EQ(driver().Requests(IoctlFireSync).size(), 1u);
    EXPECT_EQ(driver().Requests(IoctlFireSync)[0].Input, one);

    // The three values differ, so a mixed-up getter would show, and both bytes of the ADC status
    // are nonzero, so a cut to 8 bits would too.
    driver().AdcStatus = 0x0C05;
    driver().RxWaiting = 17;
    driver().TxWaiting = 1000;
    SetLastError(1234);
    EXPECT_EQ(debug->GetADCStatus(), 0x0C05);
    EXPECT_EQ(debug->GetCOMPortRxWaiting(), 17u);
    EXPECT_EQ(debug->GetCOMPortTxWaiting(), 1000u);
    EXPECT_EQ(GetLastError(), 1234u); // values, not BOOL: the last error stays
}

TEST_F(DebugObjectTest, FirstNyquistZoneBitIsWrittenWithTheWholeControlWord) {
    EXPECT_FALSE(debug->SetFirstNyquistZone(2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(driver().Requests(IoctlWriteAdcControl).empty());

    ASSERT_TRUE(debug->SetFirstNyquistZone(0));
    EXPECT_EQ(receiver->ControlWord(), 0x00);
    ASSERT_TRUE(debug->SetFirstNyquistZone(1));
    EXPECT_EQ(receiver->ControlWord(), 0x40);
    auto writes = driver().Requests(IoctlWriteAdcControl);
    // Two calls with two writes each make four, so the words carrying the strobe are at indexes 0
    // and 2. The first byte is the control word, and the strobe is in the second.
    ASSERT_EQ(writes.size(), 4u); // each word with the strobe bit, then released
    EXPECT_EQ(writes[0].Input, (Bytes{0x00, 0x01}));
    EXPECT_EQ(writes[2].Input, (Bytes{0x40, 0x01}));
}

TEST_F(DebugObjectTest, DDC1HalvesActOnTheAttachedReceiver) {
    EXPECT_FALSE(debug->PrepareDDC1(1024)); // not powered
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(receiver->IsDDC1Running());

    // The fixture's receiver was never powered, so a second one, opened without a device record,
    // takes its place. Attaching it drops only the diagnostic object's reference on the first, and
    // TearDown still releases the test's own.
    CDevice* simulated = new CDevice();
    ASSERT_TRUE(simulated->Open(nullptr));
    ASSERT_TRUE(simulated->SetPower(TRUE));
    ASSERT_TRUE(debug->AttachDevice(simulated));
    ASSERT_TRUE(debug->PrepareDDC1(1024));
    EXPECT_TRUE(simulated->IsDDC1Running());
    EXPECT_TRUE(debug->RunDDC1());
    EXPECT_TRUE(simulated->StopDDC1());
    // From here the pointer is valid only because of the diagnostic object's reference.
    simulated->Release(); // the diagnostic object still holds it
    EXPECT_TRUE(simulated->IsOpen());
}

} // namespace
