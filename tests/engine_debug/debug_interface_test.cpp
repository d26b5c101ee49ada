// The C view of the diagnostic interfaces must reach the C++ operations slot for slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/debug/device_debug.h"

// C linkage lets these names link to functions compiled as C. There the parameter is a struct
// holding a table pointer, here it is a C++ class, so the calls work only while the C++ virtual
// table has the layout of the C one.
extern "C" void CallEveryDebugSlot(IK317DeviceDebug* debug);
extern "C" void CallEveryDebugCallbackSlot(IK317DeviceDebugCallback* callback);
extern "C" int ReadCountersAndRelease(IK317DeviceDebug* debug, uint64_t* counters);

namespace {

// Each override records its own name, so Calls shows which C++ operation each C slot really
// reached. Two slots in the wrong order would appear as two exchanged names.
class DebugSlotRecorder : public IK317DeviceDebug {
public:
    std::vector<std::string> Calls;

    // The TRUE returned here becomes 1 in the overrides that return uint16_t, uint32_t or LONG,
    // and the void ones drop it.
    BOOL Record(const char* name) {
        Calls.emplace_back(name);
        return TRUE;
    }

    BOOL WINAPI AttachDevice(IK317Device*) override { return Record("AttachDevice"); }
    BOOL WINAPI GetDevice(IK317Device**) override { return Record("GetDevice"); }
    BOOL WINAPI SetCallback(IK317DeviceDebugCallback*) override { return Record("SetCallback"); }
    BOOL WINAPI WritePipe(uint32_t, void*, uint32_t) override { return Record("WritePipe"); }
    BOOL WINAPI ReadPipe(uint32_t, void*, uint32_t) override { return Record("ReadPipe"); }
    BOOL WINAPI StartStream(uint32_t, uint32_t, uint32_t) override { return Record("StartStream"); }
    void WINAPI StopStream(uint32_t) override { Record("StopStream"); }
    BOOL WINAPI GetStreamCounters(uint64_t*, uint32_t) override {
        return Record("GetStreamCounters");
    }
    BOOL WINAPI SetStatusMode(uint32_t) override { return Record("SetStatusMode"); }
    BOOL WINAPI PrepareDDC1(uint32_t) override { return Record("PrepareDDC1"); }
    BOOL WINAPI RunDDC1() override { return Record("RunDDC1"); }
    void WINAPI ArmSync() override { Record("ArmSync"); }
    void WINAPI FireSync() override { Record("FireSync"); }
    uint16_t WINAPI GetADCStatus() override { return Record("GetADCStatus"); }
    BOOL WINAPI SetFirstNyquistZone(uint8_t) override { return Record("SetFirstNyquistZone"); }
    uint32_t WINAPI GetCOMPortRxWaiting() override { return Record("GetCOMPortRxWaiting"); }
    uint32_t WINAPI GetCOMPortTxWaiting() override { return Record("GetCOMPortTxWaiting"); }
    BOOL WINAPI WriteCalibrationHeader(const char*) override {
        return Record("WriteCalibrationHeader");
    }
    // Release only records and deletes nothing, which is why the recorder can live on the test's
    // stack.
    LONG WINAPI Release() override { return Record("Release"); }
};

class CallbackSlotRecorder : public IK317DeviceDebugCallback {
public:
    int Calls = 0;
    // With a single slot in the table, a count is enough to tell that the call arrived.
    void WINAPI PipeStreamCallback(IK317Device*, uint32_t, void*, uint32_t) override { ++Calls; }
};

TEST(DebugInterfaceLayout, EveryCSlotReachesTheOperationOfItsName) {
    DebugSlotRecorder debug;
    CallEveryDebugSlot(&debug);
    // Comparing the whole list catches a missing or repeated call as well as a wrong order.
    EXPECT_EQ(debug.Calls, (std::vector<std::string>{
                               "AttachDevice", "GetDevice", "SetCallback", "WritePipe", "ReadPipe",
                               "StartStream", "StopStream", "GetStreamCounters", "SetStatusMode",
                               "PrepareDDC1", "RunDDC1", "ArmSync", "FireSync", "GetADCStatus",
                               "SetFirstNyquistZone", "GetCOMPortRxWaiting", "GetCOMPortTxWaiting",
                               "WriteCalibrationHeader", "Release"}));
    CallbackSlotRecorder callback;
    CallEveryDebugCallbackSlot(&callback);
    EXPECT_EQ(callback.Calls, 1);
}

TEST(DebugInterfaceLayout, ACApplicationReachesTheObjectThroughItsDebugInterface) {
    auto* debug = new CDeviceDebug();
    // A second reference lets the object survive the first C call, whose Release then returns 1.
    debug->AddRef();
    // The values start nonzero, so a sum of 0 proves that the counters were written.
    uint64_t counters[3] = {1, 2, 3};
    EXPECT_EQ(ReadCountersAndRelease(debug, counters), 1);
    EXPECT_EQ(counters[0] + counters[1] + counters[2], 0u);
    // A failed counter read would give -1 and leave the reference in place, so 0 means that both
    // steps worked.
    EXPECT_EQ(ReadCountersAndRelease(debug, counters), 0); // deleted
}

} // namespace
