// The C view of the interfaces must reach the C++ operations slot for slot: a C translation
// unit calls every slot by name and the C++ implementations record which operation ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/K317API.h"

// Defined in the C translation unit, so it needs C linkage for the names to match at link time. It
// has to call each slot once, in the order of kDeviceOperations, because the test compares the
// whole sequence.
extern "C" void CallEveryDeviceSlot(IK317Device* device);
// The same contract for the callback interface, with the order given by the expected list in its
// test.
extern "C" void CallEveryCallbackSlot(IK317DeviceCallback* callback);

namespace {

// The expected call sequence, one name per slot. A new operation needs its entry here at the place
// where the C unit calls it, an override in DeviceSlotRecorder and a new total in the size check
// of the test. Names are compared as text, so they must match the strings given to Record exactly.
const std::vector<std::string> kDeviceOperations = {"AddRef",
                                                    "Release",
                                                    "Open",
                                                    "Close",
                                                    "IsOpen",
                                                    "IsDeviceConnected",
                                                    "SetCallback",
                                                    "GetCallback",
                                                    "GetDeviceInfo",
                                                    "SetPower",
                                                    "GetPower",
                                                    "SetInverted",
                                                    "GetInverted",
                                                    "GetDDCInfo",
                                                    "GetDDC1Count",
                                                    "SetDDC1",
                                                    "GetDDC1",
                                                    "StartDDC1",
                                                    "StopDDC1",
                                                    "StartDDC1Playback",
                                                    "PauseDDC1Playback",
                                                    "ResumeDDC1Playback",
                                                    "SetDDC1Frequency",
                                                    "GetDDC1Frequency",
                                                    "GetDDC2",
                                                    "StartDDC2",
                                                    "StopDDC2",
                                                    "SetDDC2Frequency",
                                                    "GetDDC2Frequency",
                                                    "SetDDC2NoiseBlanker",
                                                    "GetDDC2NoiseBlanker",
                                                    "SetDDC2NoiseBlankerThreshold",
                                                    "GetDDC2NoiseBlankerThreshold",
                                                    "GetDDC2NoiseBlankerExcessValue",
                                                    "GetSignalLevel",
                                                    "SetAGC",
                                                    "GetAGC",
                                                    "SetAGCParams",
                                                    "GetAGCParams",
                                                    "SetMaxAGCGain",
                                                    "GetMaxAGCGain",
                                                    "SetGain",
                                                    "GetGain",
                                                    "GetCurrentGain",
                                                    "SetNotchFilter",
                                                    "GetNotchFilter",
                                                    "SetNotchFilterFrequency",
                                                    "GetNotchFilterFrequency",
                                                    "SetNotchFilterBandwidth",
                                                    "GetNotchFilterBandwidth",
                                                    "SetNotchFilterLength",
                                                    "GetNotchFilterLength",
                                                    "SetDemodulatorMode",
                                                    "GetDemodulatorMode",
                                                    "SetDemodulatorFrequency",
                                                    "GetDemodulatorFrequency",
                                                    "SetDemodulatorFilterBandwidth",
                                                    "GetDemodulatorFilterBandwidth",
                                                    "SetDemodulatorFilterShift",
                                                    "GetDemodulatorFilterShift",
                                                    "SetDemodulatorFilterLength",
                                                    "GetDemodulatorFilterLength",
                                                    "SetDemodulatorParam",
                                                    "GetDemodulatorParam",
                                                    "GetDemodulatorState",
                                                    "StartAudio",
                                                    "StopAudio",
                                                    "SetAudioFilter",
                                                    "GetAudioFilter",
                                                    "SetAudioFilterParams",
                                                    "GetAudioFilterParams",
                                                    "SetAudioFilterLength",
                                                    "GetAudioFilterLength",
                                                    "SetAudioGain",
                                                    "GetAudioGain",
                                                    "SetVolume",
                                                    "GetVolume",
                                                    "SetMute",
                                                    "GetMute",
                                                    "GetCalibrationCurve",
                                                    "SetFrequency",
                                                    "GetFrequency",
                                                    "InitADC",
                                                    "DisableADCOscillator",
                                                    "DisableADCFrequencyReference",
                                                    "IsADCClockPresent",
                                                    "IsADCSamplingClockLocked",
                                                    "OpenCOMPort",
                                                    "CloseCOMPort",
                                                    "IsCOMPortOpened",
                                                    "ReadFromCOMPort",
                                                    "WriteToCOMPort",
                                                    "SetCOMPortTimeout"};

// Implements the whole C++ interface so that it can be instantiated, with each operation just
// noting its name. The slot order comes from the declaration of IK317Device, not from the order of
// the overrides here. The override keyword turns a signature that no longer matches the header
// into a compile error instead of a new, unrelated function.
class DeviceSlotRecorder : public IK317Device {
public:
    // Grows in the order in which the operations ran, so a slot called twice or skipped changes
    // the sequence as well as a misplaced one.
    std::vector<std::string> Calls;

    // Result is deduced from the argument, so one helper serves the different return types: 0
    // arrives as an int and converts to LONG or BOOL, and nullptr converts to the callback
    // pointer.
    template <typename Result>
    Result Record(const char* name, Result result) {
        // The name is written out by hand in each override; a wrong string there fails the
        // comparison just as a wrong slot does.
        Calls.emplace_back(name);
        return result;
    }

    // Nothing is counted, here or in Release. The recorder is a local variable of the test, so
    // Release must not delete it.
    LONG WINAPI AddRef() override { return Record("AddRef", 0); }
    LONG WINAPI Release() override { return Record("Release", 0); }
    // The arguments are unnamed and never read, here and in the other overrides. The test
    // therefore shows which operation was reached, not what was passed to it, and pointer
    // arguments are not dereferenced.
    BOOL WINAPI Open(const DeviceInfo*) override { return Record("Open", 0); }
    BOOL WINAPI Close() override { return Record("Close", 0); }
    BOOL WINAPI IsOpen() override { return Record("IsOpen", 0); }
    BOOL WINAPI IsDeviceConnected() override { return Record("IsDeviceConnected", 0); }
    BOOL WINAPI SetCallback(IK317DeviceCallback*) override { return Record("SetCallback", 0); }
    // The one device operation that returns a pointer. It needs nullptr, since the int 0 that
    // Record would pass on does not convert to a pointer.
    IK317DeviceCallback* WINAPI GetCallback() override { return Record("GetCallback", nullptr); }
    BOOL WINAPI GetDeviceInfo(void*, uint32_t) override { return Record("GetDeviceInfo", 0); }
    // SetPower and SetInverted have the same signature, so exchanging their slots would compile
    // and run without complaint. The recorded name is what tells them apart. If the C view had
    // SetPower and GetPower swapped, a call to SetPower by name would record GetPower at index 9.
    BOOL WINAPI SetPower(BOOL) override { return Record("SetPower", 0); }
    BOOL WINAPI GetPower(BOOL*) override { return Record("GetPower", 0); }
    BOOL WINAPI SetInverted(BOOL) override { return Record("SetInverted", 0); }
    BOOL WINAPI GetInverted(BOOL*) override { return Record("GetInverted", 0); }
    // The output structure is left unwritten, so a caller must not read results from it after this
    // call.
    BOOL WINAPI GetDDCInfo(uint32_t, DDCInfo*) override { return Record("GetDDCInfo", 0); }
    BOOL WINAPI GetDDC1Count(uint32_t*) override { return Record("GetDDC1Count", 0); }
    BOOL WINAPI SetDDC1(uint32_t) override { return Record("SetDDC1", 0); }
    BOOL WINAPI GetDDC1(uint32_t*, DDCInfo*) override { return Record("GetDDC1", 0); }
    BOOL WINAPI StartDDC1(uint32_t) override { return Record("StartDDC1", 0); }
    BOOL WINAPI StopDDC1() override { return Record("StopDDC1", 0); }
    // Two arguments of the same type, where StartDDC1 takes one.
    BOOL WINAPI StartDDC1Playback(uint32_t, uint32_t) override {
        return Record("StartDDC1Playback", 0);
    }
    BOOL WINAPI PauseDDC1Playback() override { return Record("PauseDDC1Playback", 0); }
    BOOL WINAPI ResumeDDC1Playback() override { return Record("ResumeDDC1Playback", 0); }
    // Unsigned here, while the DDC2 frequency below is signed because it is an offset that can lie
    // on either side of the DDC1 centre.
    BOOL WINAPI SetDDC1Frequency(uint32_t) override { return Record("SetDDC1Frequency", 0); }
    BOOL WINAPI GetDDC1Frequency(uint32_t*) override { return Record("GetDDC1Frequency", 0); }
    // DDC2 has this getter but no matching setter, so the Set and Get pairs of the surrounding
    // operations do not continue here.
    BOOL WINAPI GetDDC2(uint32_t*, DDCInfo*) override { return Record("GetDDC2", 0); }
    BOOL WINAPI StartDDC2(uint32_t) override { return Record("StartDDC2", 0); }
    BOOL WINAPI StopDDC2() override { return Record("StopDDC2", 0); }
    BOOL WINAPI SetDDC2Frequency(int32_t) override { return Record("SetDDC2Frequency", 0); }
    BOOL WINAPI GetDDC2Frequency(int32_t*) override { return Record("GetDDC2Frequency", 0); }
    BOOL WINAPI SetDDC2NoiseBlanker(BOOL) override { return Record("SetDDC2NoiseBlanker", 0); }
    BOOL WINAPI GetDDC2NoiseBlanker(BOOL*) override { return Record("GetDDC2NoiseBlanker", 0); }
    // Takes its double by value and the getter takes a pointer, as in the other pairs with a
    // double. Many calling conventions pass the two in different registers, so the C view has to
    // declare the same types.
    BOOL WINAPI SetDDC2NoiseBlankerThreshold(double) override {
        return Record("SetDDC2NoiseBlankerThreshold", 0);
    }
    BOOL WINAPI GetDDC2NoiseBlankerThreshold(double*) override {
        return Record("GetDDC2NoiseBlankerThreshold", 0);
    }
    // A measurement, hence a getter without a setter; the sequence goes on with GetSignalLevel,
    // another one of that kind.
    BOOL WINAPI GetDDC2NoiseBlankerExcessValue(double*) override {
        return Record("GetDDC2NoiseBlankerExcessValue", 0);
    }
    BOOL WINAPI GetSignalLevel(float*, float*) override { return Record("GetSignalLevel", 0); }
    BOOL WINAPI SetAGC(BOOL) override { return Record("SetAGC", 0); }
    BOOL WINAPI GetAGC(BOOL*) override { return Record("GetAGC", 0); }
    // Where WINAPI means stdcall, the callee removes its arguments from the stack, here 24 bytes
    // for three doubles. The C declaration must then have the same parameter list, or the stack is
    // off after the call.
    BOOL WINAPI SetAGCParams(double, double, double) override { return Record("SetAGCParams", 0); }
    BOOL WINAPI GetAGCParams(double*, double*, double*) override {
        return Record("GetAGCParams", 0);
    }
    BOOL WINAPI SetMaxAGCGain(double) override { return Record("SetMaxAGCGain", 0); }
    BOOL WINAPI GetMaxAGCGain(double*) override { return Record("GetMaxAGCGain", 0); }
    BOOL WINAPI SetGain(double) override { return Record("SetGain", 0); }
    BOOL WINAPI GetGain(double*) override { return Record("GetGain", 0); }
    // Separate from GetGain, which has the same signature and stands directly before it, so only
    // the name shows that the two were not exchanged.
    BOOL WINAPI GetCurrentGain(double*) override { return Record("GetCurrentGain", 0); }
    // All eight notch operations take a leading uint32_t in addition to the value or its pointer,
    // unlike the AGC and gain operations before them.
    BOOL WINAPI SetNotchFilter(uint32_t, BOOL) override { return Record("SetNotchFilter", 0); }
    BOOL WINAPI GetNotchFilter(uint32_t, BOOL*) override { return Record("GetNotchFilter", 0); }
    // The frequency is signed, whereas bandwidth and length are unsigned. Bandwidth and length
    // share their signatures, so the compiler cannot tell those two pairs apart.
    BOOL WINAPI SetNotchFilterFrequency(uint32_t, int32_t) override {
        return Record("SetNotchFilterFrequency", 0);
    }
    BOOL WINAPI GetNotchFilterFrequency(uint32_t, int32_t*) override {
        return Record("GetNotchFilterFrequency", 0);
    }
    BOOL WINAPI SetNotchFilterBandwidth(uint32_t, uint32_t) override {
        return Record("SetNotchFilterBandwidth", 0);
    }
    BOOL WINAPI GetNotchFilterBandwidth(uint32_t, uint32_t*) override {
        return Record("GetNotchFilterBandwidth", 0);
    }
    BOOL WINAPI SetNotchFilterLength(uint32_t, uint32_t) override {
        return Record("SetNotchFilterLength", 0);
    }
    BOOL WINAPI GetNotchFilterLength(uint32_t, uint32_t*) override {
        return Record("GetNotchFilterLength", 0);
    }
    BOOL WINAPI SetDemodulatorMode(uint32_t) override { return Record("SetDemodulatorMode", 0); }
    BOOL WINAPI GetDemodulatorMode(uint32_t*) override { return Record("GetDemodulatorMode", 0); }
    // The demodulator frequency and the filter shift are signed, the mode, bandwidth and filter
    // length unsigned; the pairs alternate between the two in slot order.
    BOOL WINAPI SetDemodulatorFrequency(int32_t) override {
        return Record("SetDemodulatorFrequency", 0);
    }
    BOOL WINAPI GetDemodulatorFrequency(int32_t*) override {
        return Record("GetDemodulatorFrequency", 0);
    }
    BOOL WINAPI SetDemodulatorFilterBandwidth(uint32_t) override {
        return Record("SetDemodulatorFilterBandwidth", 0);
    }
    BOOL WINAPI GetDemodulatorFilterBandwidth(uint32_t*) override {
        return Record("GetDemodulatorFilterBandwidth", 0);
    }
    BOOL WINAPI SetDemodulatorFilterShift(int32_t) override {
        return Record("SetDemodulatorFilterShift", 0);
    }
    BOOL WINAPI GetDemodulatorFilterShift(int32_t*) override {
        return Record("GetDemodulatorFilterShift", 0);
    }
    BOOL WINAPI SetDemodulatorFilterLength(uint32_t) override {
        return Record("SetDemodulatorFilterLength", 0);
    }
    BOOL WINAPI GetDemodulatorFilterLength(uint32_t*) override {
        return Record("GetDemodulatorFilterLength", 0);
    }
    // This operation and the two after it share one signature of code, buffer and size, and even
    // the setter takes a plain void pointer. An exchange among the three slots would pass the
    // compiler and shows only in the recorded names.
    BOOL WINAPI SetDemodulatorParam(uint32_t, void*, uint32_t) override {
        return Record("SetDemodulatorParam", 0);
    }
    BOOL WINAPI GetDemodulatorParam(uint32_t, void*, uint32_t) override {
        return Record("GetDemodulatorParam", 0);
    }
    BOOL WINAPI GetDemodulatorState(uint32_t, void*, uint32_t) override {
        return Record("GetDemodulatorState", 0);
    }
    BOOL WINAPI StartAudio(uint32_t) override { return Record("StartAudio", 0); }
    BOOL WINAPI StopAudio() override { return Record("StopAudio", 0); }
    BOOL WINAPI SetAudioFilter(BOOL) override { return Record("SetAudioFilter", 0); }
    BOOL WINAPI GetAudioFilter(BOOL*) override { return Record("GetAudioFilter", 0); }
    // The setter takes two integers and a double by value, the getter three pointers, so the two
    // argument lists can differ in size although they carry the same values.
    BOOL WINAPI SetAudioFilterParams(uint32_t, uint32_t, double) override {
        return Record("SetAudioFilterParams", 0);
    }
    BOOL WINAPI GetAudioFilterParams(uint32_t*, uint32_t*, double*) override {
        return Record("GetAudioFilterParams", 0);
    }
    BOOL WINAPI SetAudioFilterLength(uint32_t) override {
        return Record("SetAudioFilterLength", 0);
    }
    BOOL WINAPI GetAudioFilterLength(uint32_t*) override {
        return Record("GetAudioFilterLength", 0);
    }
    BOOL WINAPI SetAudioGain(double) override { return Record("SetAudioGain", 0); }
    BOOL WINAPI GetAudioGain(double*) override { return Record("GetAudioGain", 0); }
    // The only argument of the interface that is one byte wide. The C view must declare uint8_t
    // too, since a callee may read just the low byte.
    BOOL WINAPI SetVolume(uint8_t) override { return Record("SetVolume", 0); }
    BOOL WINAPI GetVolume(uint8_t*) override { return Record("GetVolume", 0); }
    BOOL WINAPI SetMute(BOOL) override { return Record("SetMute", 0); }
    BOOL WINAPI GetMute(BOOL*) override { return Record("GetMute", 0); }
    // Stands alone between the mute pair and SetFrequency, with four arguments and no setter.
    BOOL WINAPI GetCalibrationCurve(uint32_t, uint32_t, float*, uint32_t) override {
        return Record("GetCalibrationCurve", 0);
    }
    // A slot of its own, distinct from the DDC1, DDC2 and demodulator frequency operations that
    // come earlier in the table.
    BOOL WINAPI SetFrequency(uint32_t) override { return Record("SetFrequency", 0); }
    BOOL WINAPI GetFrequency(uint32_t*) override { return Record("GetFrequency", 0); }
    // This and the next four operations take no argument and return BOOL. They are
    // indistinguishable to the compiler and at run time would not fail if exchanged, so the names
    // are the whole check.
    BOOL WINAPI InitADC() override { return Record("InitADC", 0); }
    BOOL WINAPI DisableADCOscillator() override { return Record("DisableADCOscillator", 0); }
    BOOL WINAPI DisableADCFrequencyReference() override {
        return Record("DisableADCFrequencyReference", 0);
    }
    BOOL WINAPI IsADCClockPresent() override { return Record("IsADCClockPresent", 0); }
    BOOL WINAPI IsADCSamplingClockLocked() override {
        return Record("IsADCSamplingClockLocked", 0);
    }
    BOOL WINAPI OpenCOMPort(uint32_t) override { return Record("OpenCOMPort", 0); }
    BOOL WINAPI CloseCOMPort() override { return Record("CloseCOMPort", 0); }
    BOOL WINAPI IsCOMPortOpened() override { return Record("IsCOMPortOpened", 0); }
    // The third argument would carry the number of bytes back; it is left untouched here.
    // WriteToCOMPort has no such argument.
    BOOL WINAPI ReadFromCOMPort(void*, uint32_t, uint32_t*) override {
        return Record("ReadFromCOMPort", 0);
    }
    BOOL WINAPI WriteToCOMPort(void*, uint32_t) override { return Record("WriteToCOMPort", 0); }
    // Last slot of the table. Any slot too many or too few in the C view before this point would
    // displace this call as well.
    BOOL WINAPI SetCOMPortTimeout(uint32_t) override { return Record("SetCOMPortTimeout", 0); }
};

// The counterpart for the callback interface. Four of the five operations return void, so the
// names are appended directly instead of through a helper that passes a result on.
class CallbackSlotRecorder : public IK317DeviceCallback {
public:
    std::vector<std::string> Calls;

    void WINAPI DDC1StreamCallback(IK317Device*, void*, uint32_t, uint32_t) override {
        Calls.emplace_back("DDC1StreamCallback");
    }
    // The only callback with a result. Its parameters equal those of DDC1StreamCallback, so the
    // name is needed to notice an exchange of the first two slots.
    BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device*, void*, uint32_t, uint32_t) override {
        Calls.emplace_back("DDC1PlaybackStreamCallback");
        // The value is not part of the check; something has to be returned because the function is
        // not void.
        return FALSE;
    }
    // Delivers float samples, so it has no argument for the bits per sample, unlike the two DDC1
    // callbacks.
    void WINAPI DDC2StreamCallback(IK317Device*, float*, uint32_t) override {
        Calls.emplace_back("DDC2StreamCallback");
    }
    // Extends the DDC2 argument list by two floats passed by value. The C view must declare them
    // as float in a prototype, since without one C would promote them to double.
    void WINAPI DDC2PreprocessedStreamCallback(IK317Device*, float*, uint32_t, float,
                                               float) override {
        Calls.emplace_back("DDC2PreprocessedStreamCallback");
    }
    // Has an extra uint32_t between the device and the buffer, so the pointer is the third
    // argument here and not the second.
    void WINAPI AudioStreamCallback(IK317Device*, uint32_t, float*, uint32_t) override {
        Calls.emplace_back("AudioStreamCallback");
    }
};

// The C unit calls through its own view of the table and the C++ object answers, so the two
// layouts are compared without reading the table itself.
TEST(InterfaceLayout, EveryDeviceSlotReachesItsOperationInOrder) {
    // Fixes the total separately from the comparison below. If an operation were removed from both
    // the list and the C unit, the sequences would still agree, and only this number would object.
    ASSERT_EQ(kDeviceOperations.size(), 93u);
    DeviceSlotRecorder device;
    CallEveryDeviceSlot(&device);
    // Compares length, order and content at once. A C view lacking one slot would send each later
    // call to the operation before the intended one, so the sequences would differ from that place
    // on.
    EXPECT_EQ(device.Calls, kDeviceOperations);
}

TEST(InterfaceLayout, EveryCallbackSlotReachesItsOperationInOrder) {
    CallbackSlotRecorder callback;
    CallEveryCallbackSlot(&callback);
    // Holds all five callbacks in the order in which the C unit must call them; a new callback has
    // to be added here, in the recorder and in the C unit together.
    const std::vector<std::string> expected = {
        "DDC1StreamCallback", "DDC1PlaybackStreamCallback", "DDC2StreamCallback",
        "DDC2PreprocessedStreamCallback", "AudioStreamCallback"};
    EXPECT_EQ(callback.Calls, expected);
}

} // namespace
