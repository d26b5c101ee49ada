// The C view of the coherent-set interfaces must reach the C++ operations slot for slot: a C
// translation unit calls every slot by name and C++ implementations record which operation ran,
// in the order of the set's list of operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cohset/device_set_operation_macros.h"
#include "include/K317API.h"

// Checks that a C caller and a C++ implementation agree on the position of each slot in the three
// interfaces. The functions declared here are compiled as C and call the slots in table order; the
// recorder classes override the operations and note the name of the one that really ran. The test
// then compares the notes with the expected names. For the set these come from the same operation
// list that generates most of its overrides, so a new entry in that list reaches both sides.
extern "C" void CallEverySetSlot(ICohK317DeviceSet* set);
extern "C" void CallEverySetCallbackSlot(ICohK317DeviceSetCallback* callback);
extern "C" void CallEverySetEnumeratorSlot(ICohK317DeviceSetEnumerator* enumerator);

namespace {

// Builds the expected order: nine names written out here, then the names of the operation list.
// That list repeats two of the nine as its first entries, which land at indices 9 and 10 and are
// erased. The erase goes by position, so those two must stay first in the list.
std::vector<std::string> SetOperations() {
    std::vector<std::string> names = {
        "AddRef",         "Release",           "Open",        "Close",      "IsOpen",
        "GetDeviceCount", "IsDeviceConnected", "SetCallback", "GetCallback"};
// Only the name matters here, so both kinds of operation expand to the same push_back and their
// parameters are dropped.
#define K317_SET_OPERATION(Name, params, args) names.push_back(#Name);
#define K317_SET_MEMBER_OPERATION(Name, params, args) names.push_back(#Name);
#include "cohset/device_set_operations.inc"
#undef K317_SET_OPERATION
#undef K317_SET_MEMBER_OPERATION
    // The list holds GetDeviceCount and IsDeviceConnected ahead of the callback pair.
    names.erase(names.begin() + 9, names.begin() + 11);
    return names;
}

class Recorder {
public:
    std::vector<std::string> Calls;

    // Uses up parameters that an override does not need; it takes any number of them, including
    // none.
    template <class... Args>
    static void Ignore(const Args&...) {}

    // The FALSE also serves as 0 for the overrides that return ULONG or uint32_t.
    BOOL Record(const char* name) {
        Calls.emplace_back(name);
        return FALSE;
    }
};

class SetSlotRecorder : public ICohK317DeviceSet, public Recorder {
public:
    ULONG WINAPI AddRef() override { return Record("AddRef"); }
    // Nothing is counted or deleted, so the recorder can live on the stack of the test.
    ULONG WINAPI Release() override { return Record("Release"); }
    BOOL WINAPI Open(const DeviceInfo*, uint32_t) override { return Record("Open"); }
    BOOL WINAPI Close() override { return Record("Close"); }
    BOOL WINAPI IsOpen() override { return Record("IsOpen"); }
    BOOL WINAPI SetCallback(ICohK317DeviceSetCallback*) override { return Record("SetCallback"); }
    ICohK317DeviceSetCallback* WINAPI GetCallback() override {
        Record("GetCallback");
        return nullptr;
    }
// params and args bring their own parentheses: the first completes the signature, the second turns
// Ignore into a call. With override, a signature that differs from the interface does not compile.
#define K317_SET_OPERATION(Name, params, args)                                                     \
    BOOL WINAPI Name params override {                                                             \
        Ignore args;                                                                               \
        return Record(#Name);                                                                      \
    }
// The helper macros take the parentheses of params and args as their own argument lists and add
// the device index.
#define K317_SET_MEMBER_OPERATION(Name, params, args)                                              \
    BOOL WINAPI Name(K317_WITH_DEVICE_INDEX params) override {                                     \
        Ignore(K317_WITH_DEVICE_INDEX_ARG args);                                                   \
        return Record(#Name);                                                                      \
    }
#include "cohset/device_set_operations.inc"
#undef K317_SET_OPERATION
#undef K317_SET_MEMBER_OPERATION
};

class CallbackSlotRecorder : public ICohK317DeviceSetCallback, public Recorder {
public:
    void WINAPI DDC1StreamCallback(ICohK317DeviceSet*, uint32_t, void**, uint32_t,
                                   uint32_t) override {
        Record("DDC1StreamCallback");
    }
    void WINAPI DDC2StreamCallback(ICohK317DeviceSet*, uint32_t, float*, uint32_t) override {
        Record("DDC2StreamCallback");
    }
    void WINAPI DDC2PreprocessedStreamCallback(ICohK317DeviceSet*, uint32_t, float*, uint32_t,
                                               float, float) override {
        Record("DDC2PreprocessedStreamCallback");
    }
    void WINAPI AudioStreamCallback(ICohK317DeviceSet*, uint32_t, uint32_t, float*,
                                    uint32_t) override {
        Record("AudioStreamCallback");
    }
};

class EnumeratorSlotRecorder : public ICohK317DeviceSetEnumerator, public Recorder {
public:
    ULONG WINAPI AddRef() override { return Record("AddRef"); }
    ULONG WINAPI Release() override { return Record("Release"); }
    BOOL WINAPI Enumerate() override { return Record("Enumerate"); }
    uint32_t WINAPI GetCount() override { return Record("GetCount"); }
    BOOL WINAPI GetDeviceSetInfo(uint32_t, void*, uint32_t*) override {
        return Record("GetDeviceSetInfo");
    }
};

TEST(CohInterfaceLayoutTest, EveryCSlotReachesTheOperationOfItsName) {
    SetSlotRecorder set;
    CallEverySetSlot(&set);
    // The comparison covers names, order and number. Two swapped slots with equal signatures, such
    // as StopDDC2 and StopAudio, would still compile but appear here as two wrong entries.
    EXPECT_EQ(set.Calls, SetOperations());

    CallbackSlotRecorder callback;
    CallEverySetCallbackSlot(&callback);
    EXPECT_EQ(callback.Calls,
              (std::vector<std::string>{"DDC1StreamCallback", "DDC2StreamCallback",
                                        "DDC2PreprocessedStreamCallback", "AudioStreamCallback"}));

    EnumeratorSlotRecorder enumerator;
    CallEverySetEnumeratorSlot(&enumerator);
    EXPECT_EQ(enumerator.Calls, (std::vector<std::string>{"AddRef", "Release", "Enumerate",
                                                          "GetCount", "GetDeviceSetInfo"}));
}

} // namespace
