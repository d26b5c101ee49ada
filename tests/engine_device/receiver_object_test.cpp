// The receiver object on the simulated receiver: open and close, defaults, power, DDC1 type
// and frequency with the 50 MHz folding, the combined frequency, device and DDC information,
// calibration and coherent mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "test_device.h"

namespace {

// Pairs a call with the name that is streamed into the assertion message, since a failure inside
// the loop over the table would otherwise not say which operation caused it.
struct Operation {
    const char* Name;
    std::function<BOOL(IK317Device*)> Call;
};

// Every operation that needs an open receiver, called with zero arguments.
const std::vector<Operation>& OperationsNeedingAnOpenReceiver() {
    // Built once, on the first call, and then returned by reference. Where a parameter is a
    // pointer, the literal 0 becomes a null pointer, so these rows also fix the order of checks: a
    // closed receiver has to answer with the handle error before it looks at its arguments. A new
    // row must use arguments that are harmless to pass to a closed receiver.
    static const std::vector<Operation> operations = {
        {"IsDeviceConnected", [](IK317Device* d) { return d->IsDeviceConnected(); }},
        {"GetDeviceInfo", [](IK317Device* d) { return d->GetDeviceInfo(0, 0); }},
        {"SetPower", [](IK317Device* d) { return d->SetPower(0); }},
        {"GetPower", [](IK317Device* d) { return d->GetPower(0); }},
        {"SetInverted", [](IK317Device* d) { return d->SetInverted(0); }},
        {"GetInverted", [](IK317Device* d) { return d->GetInverted(0); }},
        {"GetDDCInfo", [](IK317Device* d) { return d->GetDDCInfo(0, 0); }},
        {"GetDDC1Count", [](IK317Device* d) { return d->GetDDC1Count(0); }},
        {"SetDDC1", [](IK317Device* d) { return d->SetDDC1(0); }},
        {"GetDDC1", [](IK317Device* d) { return d->GetDDC1(0, 0); }},
        {"StartDDC1", [](IK317Device* d) { return d->StartDDC1(0); }},
        {"StopDDC1", [](IK317Device* d) { return d->StopDDC1(); }},
        {"StartDDC1Playback", [](IK317Device* d) { return d->StartDDC1Playback(0, 0); }},
        {"PauseDDC1Playback", [](IK317Device* d) { return d->PauseDDC1Playback(); }},
        {"ResumeDDC1Playback", [](IK317Device* d) { return d->ResumeDDC1Playback(); }},
        {"SetDDC1Frequency", [](IK317Device* d) { return d->SetDDC1Frequency(0); }},
        {"GetDDC1Frequency", [](IK317Device* d) { return d->GetDDC1Frequency(0); }},
        {"GetDDC2", [](IK317Device* d) { return d->GetDDC2(0, 0); }},
        {"StartDDC2", [](IK317Device* d) { return d->StartDDC2(0); }},
        {"StopDDC2", [](IK317Device* d) { return d->StopDDC2(); }},
        {"SetDDC2Frequency", [](IK317Device* d) { return d->SetDDC2Frequency(0); }},
        {"GetDDC2Frequency", [](IK317Device* d) { return d->GetDDC2Frequency(0); }},
        {"SetDDC2NoiseBlanker", [](IK317Device* d) { return d->SetDDC2NoiseBlanker(0); }},
        {"GetDDC2NoiseBlanker", [](IK317Device* d) { return d->GetDDC2NoiseBlanker(0); }},
        {"SetDDC2NoiseBlankerThreshold",
         [](IK317Device* d) { return d->SetDDC2NoiseBlankerThreshold(0); }},
        {"GetDDC2NoiseBlankerThreshold",
         [](IK317Device* d) { return d->GetDDC2NoiseBlankerThreshold(0); }},
        {"GetDDC2NoiseBlankerExcessValue",
         [](IK317Device* d) { return d->GetDDC2NoiseBlankerExcessValue(0); }},
        {"GetSignalLevel", [](IK317Device* d) { return d->GetSignalLevel(0, 0); }},
        {"SetAGC", [](IK317Device* d) { return d->SetAGC(0); }},
        {"GetAGC", [](IK317Device* d) { return d->GetAGC(0); }},
        {"SetAGCParams", [](IK317Device* d) { return d->SetAGCParams(0, 0, 0); }},
        {"GetAGCParams", [](IK317Device* d) { return d->GetAGCParams(0, 0, 0); }},
        {"SetMaxAGCGain", [](IK317Device* d) { return d->SetMaxAGCGain(0); }},
        {"GetMaxAGCGain", [](IK317Device* d) { return d->GetMaxAGCGain(0); }},
        {"SetGain", [](IK317Device* d) { return d->SetGain(0); }},
        {"GetGain", [](IK317Device* d) { return d->GetGain(0); }},
        {"GetCurrentGain", [](IK317Device* d) { return d->GetCurrentGain(0); }},
        {"SetNotchFilter", [](IK317Device* d) { return d->SetNotchFilter(0, 0); }},
        {"GetNotchFilter", [](IK317Device* d) { return d->GetNotchFilter(0, 0); }},
        {"SetNotchFilterFrequency",
         [](IK317Device* d) { return d->SetNotchFilterFrequency(0, 0); }},
        {"GetNotchFilterFrequency",
         [](IK317Device* d) { return d->GetNotchFilterFrequency(0, 0); }},
        {"SetNotchFilterBandwidth",
         [](IK317Device* d) { return d->SetNotchFilterBandwidth(0, 0); }},
        {"GetNotchFilterBandwidth",
         [](IK317Device* d) { return d->GetNotchFilterBandwidth(0, 0); }},
        {"SetNotchFilterLength", [](IK317Device* d) { return d->SetNotchFilterLength(0, 0); }},
        {"GetNotchFilterLength", [](IK317Device* d) { return d->GetNotchFilterLength(0, 0); }},
        {"SetDemodulatorMode", [](IK317Device* d) { return d->SetDemodulatorMode(0); }},
        {"GetDemodulatorMode", [](IK317Device* d) { return d->GetDemodulatorMode(0); }},
        {"SetDemodulatorFrequency", [](IK317Device* d) { return d->SetDemodulatorFrequency(0); }},
        {"GetDemodulatorFrequency", [](IK317Device* d) { return d->GetDemodulatorFrequency(0); }},
        {"SetDemodulatorFilterBandwidth",
         [](IK317Device* d) { return d->SetDemodulatorFilterBandwidth(0); }},
        {"GetDemodulatorFilterBandwidth",
         [](IK317Device* d) { return d->GetDemodulatorFilterBandwidth(0); }},
        {"SetDemodulatorFilterShift",
         [](IK317Device* d) { return d->SetDemodulatorFilterShift(0); }},
        {"GetDemodulatorFilterShift",
         [](IK317Device* d) { return d->GetDemodulatorFilterShift(0); }},
        {"SetDemodulatorFilterLength",
         [](IK317Device* d) { return d->SetDemodulatorFilterLength(0); }},
        {"GetDemodulatorFilterLength",
         [](IK317Device* d) { return d->GetDemodulatorFilterLength(0); }},
        {"SetDemodulatorParam", [](IK317Device* d) { return d->SetDemodulatorParam(0, 0, 0); }},
        {"GetDemodulatorParam", [](IK317Device* d) { return d->GetDemodulatorParam(0, 0, 0); }},
        {"GetDemodulatorState", [](IK317Device* d) { return d->GetDemodulatorState(0, 0, 0); }},
        {"StartAudio", [](IK317Device* d) { return d->StartAudio(0); }},
        {"StopAudio", [](IK317Device* d) { return d->StopAudio(); }},
        {"SetAudioFilter", [](IK317Device* d) { return d->SetAudioFilter(0); }},
        {"GetAudioFilter", [](IK317Device* d) { return d->GetAudioFilter(0); }},
        {"SetAudioFilterParams", [](IK317Device* d) { return d->SetAudioFilterParams(0, 0, 0); }},
        {"GetAudioFilterParams", [](IK317Device* d) { return d->GetAudioFilterParams(0, 0, 0); }},
        {"SetAudioFilterLength", [](IK317Device* d) { return d->SetAudioFilterLength(0); }},
        {"GetAudioFilterLength", [](IK317Device* d) { return d->GetAudioFilterLength(0); }},
        {"SetAudioGain", [](IK317Device* d) { return d->SetAudioGain(0); }},
        {"GetAudioGain", [](IK317Device* d) { return d->GetAudioGain(0); }},
        {"SetVolume", [](IK317Device* d) { return d->SetVolume(0); }},
        {"GetVolume", [](IK317Device* d) { return d->GetVolume(0); }},
        {"SetMute", [](IK317Device* d) { return d->SetMute(0); }},
        {"GetMute", [](IK317Device* d) { return d->GetMute(0); }},
        {"GetCalibrationCurve", [](IK317Device* d) { return d->GetCalibrationCurve(0, 0, 0, 0); }},
        {"SetFrequency", [](IK317Device* d) { return d->SetFrequency(0); }},
        {"GetFrequency", [](IK317Device* d) { return d->GetFrequency(0); }},
        {"InitADC", [](IK317Device* d) { return d->InitADC(); }},
        {"DisableADCOscillator", [](IK317Device* d) { return d->DisableADCOscillator(); }},
        {"DisableADCFrequencyReference",
         [](IK317Device* d) { return d->DisableADCFrequencyReference(); }},
        {"IsADCClockPresent", [](IK317Device* d) { return d->IsADCClockPresent(); }},
        {"IsADCSamplingClockLocked", [](IK317Device* d) { return d->IsADCSamplingClockLocked(); }},
        {"OpenCOMPort", [](IK317Device* d) { return d->OpenCOMPort(0); }},
        {"CloseCOMPort", [](IK317Device* d) { return d->CloseCOMPort(); }},
        {"IsCOMPortOpened", [](IK317Device* d) { return d->IsCOMPortOpened(); }},
        {"ReadFromCOMPort", [](IK317Device* d) { return d->ReadFromCOMPort(0, 0, 0); }},
        {"WriteToCOMPort", [](IK317Device* d) { return d->WriteToCOMPort(0, 0); }},
    };
    return operations;
}

// GoogleTest builds a new fixture object for each test, so type, frequency, power and the
// transport log do not leak from one test into the next.
class ReceiverObject : public ::testing::Test {
protected:
    // A null argument selects the simulated receiver. ASSERT rather than EXPECT matters here: if
    // opening fails, the test body is skipped instead of producing a string of follow-on failures.
    void SetUp() override { ASSERT_TRUE(device.Open(nullptr)); }

    // Returns the frequency as the caller requested it, not the folded value the transport gets;
    // DDC1FrequencySent() gives that one. EXPECT is used because ASSERT macros need a function
    // returning void. If the call fails without writing, the result is 0.
    uint32_t Ddc1Frequency() {
        uint32_t hz = 0;
        EXPECT_TRUE(device.GetDDC1Frequency(&hz));
        return hz;
    }
    // Sum of the DDC1 centre, the DDC2 offset and the demodulator offset. It can differ from the
    // frequency given to SetFrequency when the demodulator filter would not fit at the band edge.
    uint32_t CombinedFrequency() {
        uint32_t hz = 0;
        EXPECT_TRUE(device.GetFrequency(&hz));
        return hz;
    }

    TestDevice device;
};

// Uses a plain CDevice that has never been opened, so the fixture with its automatic Open is not
// used here.
TEST(ReceiverObjectClosed, EveryOperationThatNeedsAnOpenReceiverFailsWith6) {
    CDevice device;
    // Pins the table's size, so a row that is added or lost has to be acknowledged by changing
    // this number.
    EXPECT_EQ(OperationsNeedingAnOpenReceiver().size(), 85u);
    for (const Operation& operation : OperationsNeedingAnOpenReceiver()) {
        // Cleared before each call; otherwise the error 6 left by the previous row would satisfy
        // the check even if this operation set no error at all.
        SetLastError(0);
        EXPECT_FALSE(operation.Call(&device)) << operation.Name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << operation.Name;
    }
    // The receiver's own operations for coherent sets and the diagnostic object.
    double phase = 0.0;
    uint32_t mode = 0;
    // These calls are made on the CDevice itself and not through the IK317Device pointer of the
    // table. They get usable arguments and real output variables, which leaves the closed state as
    // the reason for the failure. The lambdas capture by reference, so device, phase and mode must
    // outlive the loop.
    const std::pair<const char*, std::function<BOOL()>> own[] = {
        {"PrepareDDC1", [&] { return device.PrepareDDC1(100); }},
        {"SetDDC1Phase", [&] { return device.SetDDC1Phase(10.0); }},
        {"GetDDC1Phase", [&] { return device.GetDDC1Phase(&phase); }},
        {"SetCoherentMode", [&] { return device.SetCoherentMode(0); }},
        {"GetCoherentMode", [&] { return device.GetCoherentMode(&mode); }},
    };
    for (const auto& [name, call] : own) {
        SetLastError(0);
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << name;
    }
    EXPECT_EQ(device.GetDriverHandle(), nullptr);
    EXPECT_FALSE(device.IsOpen());
    // A non-zero error is planted first so that the reset to ERROR_SUCCESS is visible. Closing a
    // receiver that is not open counts as success, not as a handle error.
    SetLastError(ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(device.Close());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The callback belongs to the object and not to an open session, so it can be set and read
    // while closed.
    EXPECT_TRUE(device.SetCallback(nullptr));
    EXPECT_EQ(device.GetCallback(), nullptr);
}

TEST_F(ReceiverObject, OpensTheSimulatedReceiverWithItsDefaults) {
    EXPECT_TRUE(device.IsOpen());
    EXPECT_TRUE(device.IsDeviceConnected());

    DeviceInfo info;
    // The fill pattern makes stale memory recognisable: the zero interface and the empty device
    // path below can then come only from the call.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(device.GetDeviceInfo(&info, sizeof info));
    // The serial number is padded with two trailing blanks, which are part of the string; a
    // comparison with the four letters alone fails.
    EXPECT_STREQ(info.SerialNumber, "DEMO  ");
    const uint32_t typeCount = info.DDC1TypeCount; // packed: read by value
    EXPECT_EQ(typeCount, 33u);
    EXPECT_EQ(info.Interface, 0);
    EXPECT_EQ(info.DevicePath[0], 0);

    uint32_t count = 0;
    ASSERT_TRUE(device.GetDDC1Count(&count));
    EXPECT_EQ(count, 33u);
    // 99 lies outside the valid types 0 to 32, so reading back 0 proves that the call wrote the
    // default.
    uint32_t type = 99;
    DDCInfo row{};
    ASSERT_TRUE(device.GetDDC1(&type, &row));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(row.SampleRate, 25000u);
    EXPECT_EQ(Ddc1Frequency(), 20000000u);
    BOOL power = TRUE;
    ASSERT_TRUE(device.GetPower(&power));
    EXPECT_FALSE(power);
    // 0x40 is the word for the first zone, which matches the default of 20 MHz being below the 50
    // MHz boundary.
    EXPECT_EQ(device.ControlWord(), 0x40);
    // The simulated receiver's calibration is 0 dB everywhere.
    EXPECT_FLOAT_EQ(device.Channel().SignalLevelScale, static_cast<float>(std::sqrt(0.1)));
}

TEST_F(ReceiverObject, GetDeviceInfoCopiesExactly283BytesIntoLargeEnoughBuffers) {
    unsigned char buffer[300];
    std::memset(buffer, 0xAB, sizeof buffer);
    // One byte less than the structure is refused outright. Nothing is copied in part, which the
    // untouched first byte confirms.
    EXPECT_FALSE(device.GetDeviceInfo(buffer, 282));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_FALSE(device.GetDeviceInfo(nullptr, 283));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A larger buffer is accepted, but its size does not decide how much is written.
    ASSERT_TRUE(device.GetDeviceInfo(buffer, sizeof buffer));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The serial number starts at offset 261 of the packed structure. Seven bytes are compared:
    // four letters, two blanks and the terminating zero. A change in packing or field order would
    // show up here.
    EXPECT_EQ(std::memcmp(buffer + 261, "DEMO  ", 7), 0);
    // Index 283 is the first byte after the structure and has to keep the fill pattern.
    EXPECT_EQ(buffer[283], 0xAB);
}

// Reopening needs no Close first: Open shuts the running session down itself, and the settings
// made in it are dropped rather than carried over.
TEST_F(ReceiverObject, OpenOnAnOpenReceiverPowersItOffAndStartsAfresh) {
    ASSERT_TRUE(device.SetPower(TRUE));
    ASSERT_TRUE(device.SetDDC1(7));
    ASSERT_TRUE(device.SetDDC1Frequency(7000000));
    ASSERT_TRUE(device.Open(nullptr));
    // The first event comes from SetPower above, the other three from the second Open. The order
    // matters: audio is stopped before the power goes off, and the transport is destroyed last,
    // while it can still carry out the earlier steps.
    EXPECT_EQ(device.Log.Events,
              (std::vector<std::string>{"power on", "StopAudio", "power off", "destroyed"}));
    BOOL power = TRUE;
    ASSERT_TRUE(device.GetPower(&power));
    EXPECT_FALSE(power);
    uint32_t type = 99;
    // The second output is optional; with a null pointer just the type is returned.
    ASSERT_TRUE(device.GetDDC1(&type, nullptr));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(Ddc1Frequency(), 20000000u);
}

TEST_F(ReceiverObject, SetPowerNormalisesAndSkipsTheTransportWhenUnchanged) {
    // The value 2 has to be reduced to TRUE before it is stored. If it were kept as 2, the
    // following SetPower(TRUE) would look like a change and the request count would be 2 instead
    // of 1.
    ASSERT_TRUE(device.SetPower(2));
    ASSERT_TRUE(device.SetPower(TRUE));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(device.Log.PowerRequests, 1);
    BOOL power = FALSE;
    ASSERT_TRUE(device.GetPower(&power));
    EXPECT_TRUE(power);
    EXPECT_FALSE(device.GetPower(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(device.SetPower(FALSE));
    ASSERT_TRUE(device.SetPower(0));
    // One request for switching on and one for switching off; the repeated 0 is answered from the
    // stored state and adds none.
    EXPECT_EQ(device.Log.PowerRequests, 2);
}

TEST_F(ReceiverObject, InversionIsTheTransportsFlag) {
    BOOL inverted = TRUE;
    ASSERT_TRUE(device.GetInverted(&inverted));
    EXPECT_FALSE(inverted);
    // Any non-zero value switches inversion on. The check below accepts any non-zero result, so it
    // does not pin the exact number read back.
    ASSERT_TRUE(device.SetInverted(5));
    ASSERT_TRUE(device.GetInverted(&inverted));
    EXPECT_TRUE(inverted);
    EXPECT_FALSE(device.GetInverted(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ReceiverObject, DdcInfoAndTypeChecksCompareAsUnsigned) {
    DDCInfo row{};
    // 32 is the last valid index, because the 33 types are numbered from 0.
    ASSERT_TRUE(device.GetDDCInfo(32, &row));
    EXPECT_EQ(row.SampleRate, 40000000u);
    EXPECT_EQ(row.BitsPerSample, 16u);
    // 33 is the first index past the end. 0x80000000 would be negative as a signed number and
    // would slip through a signed "less than 33" test, then index far outside the table.
    for (uint32_t type : {33u, 0x80000000u}) {
        EXPECT_FALSE(device.GetDDCInfo(type, &row)) << type;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(device.SetDDC1(type)) << type;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(device.GetDDCInfo(0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(device.GetDDC1Count(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The running state is checked before the type is compared with the current one, so setting type 3
// again is not treated as a harmless no-op.
TEST_F(ReceiverObject, SetDDC1IsRefusedWhileDdc1RunsEvenForTheSameType) {
    ASSERT_TRUE(device.SetDDC1(3));
    ASSERT_TRUE(device.SetPower(TRUE));
    device.Log.Manual = true;
    ASSERT_TRUE(device.StartDDC1(1000));
    for (uint32_t type : {3u, 4u}) {
        EXPECT_FALSE(device.SetDDC1(type));
        EXPECT_EQ(GetLastError(), ERROR_BUSY);
    }
    ASSERT_TRUE(device.StopDDC1());
    // Stopping DDC1 is enough to lift the refusal; the receiver stays powered.
    EXPECT_TRUE(device.SetDDC1(4));
}

// From 50 MHz up, the transport gets 100 MHz minus the requested value: 60000000 becomes 40000000
// and 100000000 becomes 0. At exactly 50000000 both forms are equal, so there only the zone shows
// that the value was folded.
TEST_F(ReceiverObject, Ddc1FrequencyFoldsAt50MHzIntoTheSecondZone) {
    const struct {
        uint32_t requested;
        uint32_t sent;
        bool firstZone;
    } cases[] = {
        {60000000, 40000000, false},
        {49999999, 49999999, true},
        {50000000, 50000000, false},
        {100000000, 0, false},
        {0, 0, true},
        // Compared as signed: from 2^31 up a value counts as below 50 MHz.
        {0x80000000u, 0x80000000u, true},
    };
    ASSERT_TRUE(device.SetPower(TRUE));
    device.Log.Manual = true;
    ASSERT_TRUE(device.StartDDC1(500));
    for (const auto& c : cases) {
        // Cleared for each case so that a value sent for an earlier one cannot pass for this one.
        // The control word and inversion logs are kept, because a step such as 50000000 to
        // 100000000 stays in the second zone and its last entry still has to be right.
        device.Log.Frequencies.clear();
        ASSERT_TRUE(device.SetDDC1Frequency(c.requested)) << c.requested;
        EXPECT_EQ(device.InFirstZone(), c.firstZone) << c.requested;
        EXPECT_EQ(device.Log.ControlWords.back(), c.firstZone ? 0x40 : 0x00) << c.requested;
        // Folding mirrors the spectrum, so the second zone goes together with an inversion flag of
        // TRUE that undoes the mirroring.
        EXPECT_EQ(device.Log.ZoneInversions.back(), c.firstZone ? FALSE : TRUE) << c.requested;
        EXPECT_EQ(device.DDC1FrequencySent(), c.sent) << c.requested;
        EXPECT_EQ(Ddc1Frequency(), c.requested) << c.requested;
        // Sending may be skipped when the folded value stays the same: 100000000 and the following
        // 0 both give 0. The stored value above is checked in either case.
        if (!device.Log.Frequencies.empty()) {
            EXPECT_EQ(device.Log.Frequencies.back(), std::make_pair(1u, c.sent));
        }
    }
}

TEST_F(ReceiverObject, Ddc1FrequencyIsStoredWhileStoppedAndSentLiveOnlyWhenItChanges) {
    // Drops whatever opening may have logged, so an empty log below speaks for SetDDC1Frequency
    // alone.
    device.Log.Frequencies.clear();
    ASSERT_TRUE(device.SetDDC1Frequency(7000000));
    EXPECT_TRUE(device.Log.Frequencies.empty());
    ASSERT_TRUE(device.SetPower(TRUE));
    device.Log.Manual = true;
    ASSERT_TRUE(device.StartDDC1(500));
    // Starting DDC1 delivers the frequency that was stored while it was stopped. Without this
    // step, tuning done before the start would be lost.
    EXPECT_EQ(device.Log.Frequencies.back(), std::make_pair(1u, 7000000u));
    device.Log.Frequencies.clear();
    ASSERT_TRUE(device.SetDDC1Frequency(7000000));
    EXPECT_TRUE(device.Log.Frequencies.empty());
    EXPECT_FALSE(device.GetDDC1Frequency(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ReceiverObject, ABusyAdcLeavesTheControlWordButTheFrequencyIsStillSet) {
    // More busy answers than the ten polls that are made, so the ADC stays busy throughout the
    // attempt.
    device.Log.BusyPolls = 1000;
    ASSERT_TRUE(device.SetDDC1Frequency(60000000));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(device.Log.ControlWords.empty());
    EXPECT_EQ(device.Log.Polls, 10u);
    // The zone follows the last control word that was really written, not the requested frequency.
    // Here the folded 40000000 is already in use while the zone still reads as the first one, and
    // the caller sees success.
    EXPECT_TRUE(device.InFirstZone());
    EXPECT_EQ(device.DDC1FrequencySent(), 40000000u);
}

TEST_F(ReceiverObject, ZoneWriteChecksItsTransportZoneAndAdc) {
    // Called directly because SetDDC1Frequency hides a failed zone write from its caller. A
    // missing transport gives the handle error; zone 2 is a parameter error, as the zones used
    // here are FirstZone and SecondZone.
    EXPECT_FALSE(device.WriteZone(nullptr, AbstractDevice::FirstZone));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(device.WriteZone(device.Driver(), 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Nine busy answers still leave the tenth poll to succeed.
    device.Log.BusyPolls = 9;
    ASSERT_TRUE(device.WriteZone(device.Driver(), AbstractDevice::SecondZone));
    EXPECT_EQ(device.Log.Polls, 10u);
    EXPECT_EQ(device.Log.ControlWords, std::vector<WORD>{0x00});
    // The poll counter accumulates over calls. Without the reset the ten polls of the successful
    // write would be added and the count below would be 20.
    device.Log.Polls = 0;
    device.Log.BusyPolls = 10;
    EXPECT_FALSE(device.WriteZone(device.Driver(), AbstractDevice::FirstZone));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(device.Log.Polls, 10u);
    // The failed write leaves the second zone's word from the earlier success in force.
    EXPECT_EQ(device.ControlWord(), 0x00);
    // A power change resets the word.
    ASSERT_TRUE(device.SetPower(TRUE));
    EXPECT_EQ(device.ControlWord(), 0x40);
}

TEST_F(ReceiverObject, Ddc1PhaseIsKeptIn0To360AndReportedInMinus180To180) {
    const struct {
        double set;
        double stored;
        double reported;
    } cases[] = {{-90.0, 270.0, -90.0}, {540.0, 180.0, 180.0}, {180.5, 180.5, -179.5},
                 {720.0, 0.0, 0.0},     {-360.0, 0.0, 0.0},    {359.0, 359.0, -1.0}};
    ASSERT_TRUE(device.SetPower(TRUE));
    device.Log.Manual = true;
    for (const auto& c : cases) {
        ASSERT_TRUE(device.SetDDC1Phase(c.set)) << c.set;
        // Lies outside the reported range, so a call that succeeded without writing would be
        // noticed.
        double reported = 1000.0;
        ASSERT_TRUE(device.GetDDC1Phase(&reported));
        EXPECT_EQ(reported, c.reported) << c.set;
        device.Log.Phases.clear();
        // The stored form is not visible through GetDDC1Phase. It is read from what the transport
        // receives at the start, which is why the log is cleared just before and DDC1 is stopped
        // again after each case.
        ASSERT_TRUE(device.StartDDC1(100));
        ASSERT_FALSE(device.Log.Phases.empty());
        EXPECT_EQ(device.Log.Phases.back(), std::make_pair(1u, c.stored)) << c.set;
        ASSERT_TRUE(device.StopDDC1());
    }
    // While DDC1 runs a new phase goes to the transport at once.
    ASSERT_TRUE(device.StartDDC1(100));
    device.Log.Phases.clear();
    ASSERT_TRUE(device.SetDDC1Phase(45.0));
    EXPECT_EQ(device.Log.Phases, (std::vector<std::pair<uint32_t, double>>{{1u, 45.0}}));
    // 405 wraps to 45, the value already stored. The comparison is made after wrapping, so nothing
    // is sent and the log keeps its single entry.
    ASSERT_TRUE(device.SetDDC1Phase(405.0));
    EXPECT_EQ(device.Log.Phases.size(), 1u);
    EXPECT_FALSE(device.GetDDC1Phase(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The DDC1 centre stays half a band, 10 kHz, away from the zone edges, and the demodulator takes
// up the rest. Its 6000 Hz filter reaches 3000 Hz to each side, so its offset is limited to 7000
// Hz either way. For 1000 Hz the centre is 10000, the wanted offset of -9000 is cut to -7000 and
// the combined result is 3000.
TEST_F(ReceiverObject, SetFrequencySplitsTheTuningAcrossDdc1Ddc2AndTheDemodulator) {
    // Type 0 (20 kHz wide) and the default demodulator: mode 1, filter 6000 Hz.
    const struct {
        uint32_t requested;
        uint32_t ddc1Centre;
        int32_t demodulatorOffset;
        uint32_t combined;
    } cases[] = {
        {1000, 10000, -7000, 3000},           {49995000, 49990000, 5000, 49995000},
        {20000000, 20000000, 0, 20000000},    {60000000, 60000000, 0, 60000000},
        {99999000, 99990000, 7000, 99997000},
    };
    // The cases run on one open receiver in sequence, so each also shows that nothing is left over
    // from the tuning before it. DDC2 has no room to move in type 0, hence its constant offset of
    // 0.
    for (const auto& c : cases) {
        ASSERT_TRUE(device.SetFrequency(c.requested)) << c.requested;
        EXPECT_EQ(Ddc1Frequency(), c.ddc1Centre) << c.requested;
        EXPECT_EQ(device.Channel().DDC2Offset, 0) << c.requested;
        EXPECT_EQ(device.Channel().DemodulatorFrequency, c.demodulatorOffset) << c.requested;
        EXPECT_EQ(CombinedFrequency(), c.combined) << c.requested;
    }
    EXPECT_FALSE(device.GetFrequency(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ReceiverObject, SetFrequencyKeepsASidebandFilterInsideTheHalfBand) {
    // An upper sideband filter lies wholly above the demodulator frequency. With the centre at
    // 49990000 the wanted offset is 9000, but 3000 Hz of filter must fit below 10000, so 7000
    // remains and the result is 49997000. A centred filter of the same width would have allowed
    // 8500.
    device.Channel().Demodulator.SetMode(CChannel::UpperSideband);
    device.Channel().DemodulatorFilterBandwidth = 3000;
    ASSERT_TRUE(device.SetFrequency(49999000));
    EXPECT_EQ(CombinedFrequency(), 49997000u);
    device.Channel().Demodulator.SetMode(CChannel::LowerSideband);
    // The mirrored case: the filter lies below the demodulator frequency, so the offset stops at
    // -7000 from the centre of 10000 and gives 3000.
    ASSERT_TRUE(device.SetFrequency(1000));
    EXPECT_EQ(CombinedFrequency(), 3000u);
}

TEST_F(ReceiverObject, SetFrequencyUsesTheDdc2RoomOfWideTypes) {
    // Type 9: 160 kHz DDC1 band, 64 kHz DDC2 band, so DDC2 may move +-48 kHz.
    ASSERT_TRUE(device.SetDDC1(9));
    // The remainder is handed on in stages. The centre can go no lower than half of 160 kHz,
    // 80000, which leaves -50000. DDC2 takes its full -48000 and the demodulator the last -2000,
    // so unlike in the narrow type the requested 30000 is reached exactly.
    ASSERT_TRUE(device.SetFrequency(30000));
    EXPECT_EQ(Ddc1Frequency(), 80000u);
    EXPECT_EQ(device.Channel().DDC2Offset, -48000);
    EXPECT_EQ(device.Channel().DemodulatorFrequency, -2000);
    EXPECT_EQ(CombinedFrequency(), 30000u);
}

TEST_F(ReceiverObject, CalibrationCurveChecksItsArguments) {
    // Filled with ones so that the zeros expected at the end must have been written by the
    // successful call.
    float values[4] = {1, 1, 1, 1};
    const struct {
        uint32_t span;
        float* values;
        uint32_t count;
    } refused[] = {{0, values, 4}, {1000, nullptr, 4}, {1000, values, 0}};
    // Each row breaks one condition while the other arguments stay valid: a span of zero, no
    // output array, and an array length of zero.
    for (const auto& r : refused) {
        EXPECT_FALSE(device.GetCalibrationCurve(20000000, r.span, r.values, r.count));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    ASSERT_TRUE(device.GetCalibrationCurve(20000000, 1000, values, 4));
    for (float v : values) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(ReceiverObject, CoherentModeGoesToTheTransport) {
    // The value is checked before the transport's abilities: 3 is a parameter error, while 1 is a
    // valid mode that this transport cannot provide. Mode 0 is accepted even without the line.
    EXPECT_FALSE(device.SetCoherentMode(3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The simulated receiver has no synchronisation line.
    EXPECT_FALSE(device.SetCoherentMode(1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(device.SetCoherentMode(0));
    uint32_t mode = 9;
    ASSERT_TRUE(device.GetCoherentMode(&mode));
    EXPECT_EQ(mode, 0u);
    EXPECT_FALSE(device.GetCoherentMode(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The simulated receiver has no driver handle although it is open, so a null handle cannot be
    // used to tell whether a receiver is closed.
    EXPECT_EQ(device.GetDriverHandle(), nullptr);
}

TEST(ReceiverObjectOpen, ATransportThatCannotBeCreatedLeavesTheReceiverClosed) {
    TestDevice device;
    DeviceInfo info{};
    // A device path that is not empty asks for that particular device instead of the simulated
    // receiver. The rest of the structure stays zeroed.
    std::strcpy(info.DevicePath, "\\\\?\\usb#no-such-receiver");
    EXPECT_FALSE(device.Open(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A failed Open must not leave the object half open, or later calls would get past the handle
    // check without a transport.
    EXPECT_FALSE(device.IsOpen());
}

TEST(ReceiverObjectOpen, PickingTheFirstListedReceiverWithNoneListedFailsWith2) {
    TestDevice device;
    // This constant is passed in place of a pointer to a DeviceInfo. An empty list gives the same
    // error as a path that does not exist.
    EXPECT_FALSE(device.Open(K317_FIRST_AVAILABLE_DEVICE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(device.IsOpen());
}

// Notes whether the receiver was still open when the derived part of it was destroyed.
class DerivedDevice : public TestDevice {
public:
    // Both pointers refer to objects of the caller and are not owned. They must outlive the
    // device, because they are still written to while it is being destroyed.
    DerivedDevice(TransportLog* log, bool* openAtDestruction)
        : TestDevice(log), m_openAtDestruction(openAtDestruction) {}
    // A derived destructor runs before those of its bases, so this is the last moment at which the
    // whole object exists. If closing were left to a base destructor, virtual calls made from
    // there would no longer reach the overrides of this class, and IsOpen() would still be true
    // here.
    ~DerivedDevice() override { *m_openAtDestruction = IsOpen(); }

private:
    bool* m_openAtDestruction;
};

TEST(ReceiverObjectLifetime, ReleaseToZeroClosesThroughTheWholeObjectThenDeletes) {
    // Kept outside the device because the events are read after the device has been deleted.
    TransportLog log;
    // Starts as true, so the final false requires both that the destructor ran and that the
    // receiver was closed by then.
    bool openAtDestruction = true;
    // Owned through its reference count, which starts at 1. The last Release deletes the object,
    // so there is no delete here and the pointer must not be used after that call.
    auto* device = new DerivedDevice(&log, &openAtDestruction);
    ASSERT_TRUE(device->Open(nullptr));
    ASSERT_TRUE(device->SetPower(TRUE));
    EXPECT_EQ(device->AddRef(), 2);
    EXPECT_EQ(device->Release(), 1);
    // A Release that leaves a reference behind neither closes the receiver nor touches its
    // transport.
    EXPECT_FALSE(log.Destroyed);
    EXPECT_EQ(device->Release(), 0);
    // The same shutdown order as when an open receiver is opened again, here set off by the count
    // reaching zero without an explicit Close.
    EXPECT_EQ(log.Events,
              (std::vector<std::string>{"power on", "StopAudio", "power off", "destroyed"}));
    EXPECT_FALSE(openAtDestruction);
}

} // namespace
