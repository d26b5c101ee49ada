// Calls every operation of the coherent-set interfaces through their C tables, in table order,
// so that a C++ implementation can check that each C slot reaches the operation of that name.
#include "include/K317API.h"

// Walks the C function tables of the three interfaces from first slot to last, passing zeros. The
// assertions fix the size of each table at compile time, so a slot added to a table stops the
// build until this file is adapted. Each function expects an object whose operations do not use
// their arguments, because pointers arrive null and counts arrive as zero. Results are ignored;
// what counts is which operation ran and in what order.
_Static_assert(sizeof(ICohK317DeviceSetVtbl) == 92 * sizeof(void*), "92 set operations");
_Static_assert(sizeof(ICohK317DeviceSetCallbackVtbl) == 4 * sizeof(void*), "4 callbacks");
_Static_assert(sizeof(ICohK317DeviceSetEnumeratorVtbl) == 5 * sizeof(void*), "5 operations");

// Holds 92 calls, one for each slot that the assertion above counts. A new operation needs its
// call at the same position as in the table, and the asserted number raised with it. C has no
// implicit object, so s is both the source of the table and the first argument.
void CallEverySetSlot(ICohK317DeviceSet* s) {
    s->lpVtbl->AddRef(s);
    // The calls go on after Release, so the object must not delete itself here.
    s->lpVtbl->Release(s);
    // The prototype of the slot converts each 0 to its parameter's type: here a null record
    // pointer and a count of zero.
    s->lpVtbl->Open(s, 0, 0);
    s->lpVtbl->Close(s);
    s->lpVtbl->IsOpen(s);
    // This call and the next stand ahead of the callback pair, as the expected list in the C++
    // test has them.
    s->lpVtbl->GetDeviceCount(s, 0);
    s->lpVtbl->IsDeviceConnected(s);
    s->lpVtbl->SetCallback(s, 0);
    s->lpVtbl->GetCallback(s);
    // From here to the end the order is that of the shared operation list, without its first two
    // entries.
    s->lpVtbl->GetDeviceInfo(s, 0, 0);
    s->lpVtbl->GetDeviceInfos(s, 0, 0);
    s->lpVtbl->SetPower(s, 0);
    s->lpVtbl->GetPower(s, 0);
    s->lpVtbl->SetInverted(s, 0);
    s->lpVtbl->GetInverted(s, 0);
    s->lpVtbl->GetDDCInfo(s, 0, 0);
    s->lpVtbl->GetDDC1Count(s, 0);
    s->lpVtbl->SetDDC1(s, 0);
    s->lpVtbl->GetDDC1(s, 0, 0);
    s->lpVtbl->StartDDC1(s, 0);
    s->lpVtbl->StopDDC1(s);
    s->lpVtbl->SetDDC1Frequency(s, 0);
    s->lpVtbl->GetDDC1Frequency(s, 0);
    s->lpVtbl->SetDDC1Phase(s, 0, 0);
    s->lpVtbl->GetDDC1Phase(s, 0, 0);
    s->lpVtbl->GetDDC2(s, 0, 0);
    s->lpVtbl->StartDDC2(s, 0, 0);
    s->lpVtbl->StopDDC2(s, 0);
    s->lpVtbl->SetDDC2Frequency(s, 0, 0);
    s->lpVtbl->GetDDC2Frequency(s, 0, 0);
    s->lpVtbl->SetDDC2NoiseBlanker(s, 0, 0);
    s->lpVtbl->GetDDC2NoiseBlanker(s, 0, 0);
    s->lpVtbl->SetDDC2NoiseBlankerThreshold(s, 0, 0);
    s->lpVtbl->GetDDC2NoiseBlankerThreshold(s, 0, 0);
    s->lpVtbl->GetDDC2NoiseBlankerExcessValue(s, 0, 0);
    s->lpVtbl->GetSignalLevel(s, 0, 0, 0);
    s->lpVtbl->SetAGC(s, 0, 0);
    s->lpVtbl->GetAGC(s, 0, 0);
    s->lpVtbl->SetAGCParams(s, 0, 0, 0, 0);
    s->lpVtbl->GetAGCParams(s, 0, 0, 0, 0);
    s->lpVtbl->SetMaxAGCGain(s, 0, 0);
    s->lpVtbl->GetMaxAGCGain(s, 0, 0);
    // Here the zeros are a member index and a gain; the prototype makes the second a
    // floating-point value.
    s->lpVtbl->SetGain(s, 0, 0);
    s->lpVtbl->GetGain(s, 0, 0);
    s->lpVtbl->GetCurrentGain(s, 0, 0);
    s->lpVtbl->SetNotchFilter(s, 0, 0, 0);
    s->lpVtbl->GetNotchFilter(s, 0, 0, 0);
    s->lpVtbl->SetNotchFilterFrequency(s, 0, 0, 0);
    s->lpVtbl->GetNotchFilterFrequency(s, 0, 0, 0);
    s->lpVtbl->SetNotchFilterBandwidth(s, 0, 0, 0);
    s->lpVtbl->GetNotchFilterBandwidth(s, 0, 0, 0);
    s->lpVtbl->SetNotchFilterLength(s, 0, 0, 0);
    s->lpVtbl->GetNotchFilterLength(s, 0, 0, 0);
    s->lpVtbl->SetDemodulatorMode(s, 0, 0);
    s->lpVtbl->GetDemodulatorMode(s, 0, 0);
    s->lpVtbl->SetDemodulatorFrequency(s, 0, 0);
    s->lpVtbl->GetDemodulatorFrequency(s, 0, 0);
    s->lpVtbl->SetDemodulatorFilterBandwidth(s, 0, 0);
    s->lpVtbl->GetDemodulatorFilterBandwidth(s, 0, 0);
    s->lpVtbl->SetDemodulatorFilterShift(s, 0, 0);
    s->lpVtbl->GetDemodulatorFilterShift(s, 0, 0);
    s->lpVtbl->SetDemodulatorFilterLength(s, 0, 0);
    s->lpVtbl->GetDemodulatorFilterLength(s, 0, 0);
    s->lpVtbl->SetDemodulatorParam(s, 0, 0, 0, 0);
    s->lpVtbl->GetDemodulatorParam(s, 0, 0, 0, 0);
    s->lpVtbl->GetDemodulatorState(s, 0, 0, 0, 0);
    s->lpVtbl->StartAudio(s, 0, 0);
    s->lpVtbl->StopAudio(s, 0);
    s->lpVtbl->SetAudioFilter(s, 0, 0);
    s->lpVtbl->GetAudioFilter(s, 0, 0);
    s->lpVtbl->SetAudioFilterParams(s, 0, 0, 0, 0);
    s->lpVtbl->GetAudioFilterParams(s, 0, 0, 0, 0);
    s->lpVtbl->SetAudioFilterLength(s, 0, 0);
    s->lpVtbl->GetAudioFilterLength(s, 0, 0);
    s->lpVtbl->SetAudioGain(s, 0, 0);
    s->lpVtbl->GetAudioGain(s, 0, 0);
    s->lpVtbl->SetVolume(s, 0, 0);
    s->lpVtbl->GetVolume(s, 0, 0);
    s->lpVtbl->SetMute(s, 0, 0);
    s->lpVtbl->GetMute(s, 0, 0);
    s->lpVtbl->GetCalibrationCurve(s, 0, 0, 0, 0, 0);
    s->lpVtbl->InitADC(s, 0);
    s->lpVtbl->DisableADCOscillator(s, 0);
    s->lpVtbl->DisableADCFrequencyReference(s, 0);
    s->lpVtbl->IsADCClockPresent(s, 0);
    s->lpVtbl->IsADCSamplingClockLocked(s, 0);
    s->lpVtbl->OpenCOMPort(s, 0, 0);
    s->lpVtbl->CloseCOMPort(s, 0);
    s->lpVtbl->IsCOMPortOpened(s, 0);
    s->lpVtbl->ReadFromCOMPort(s, 0, 0, 0, 0);
    s->lpVtbl->WriteToCOMPort(s, 0, 0, 0);
    s->lpVtbl->SetCOMPortTimeout(s, 0, 0);
}

// The first 0 after c stands for the set, so an implementation gets a null set pointer here.
void CallEverySetCallbackSlot(ICohK317DeviceSetCallback* c) {
    // The device count is zero and the buffer array null, so the array must not be read.
    c->lpVtbl->DDC1StreamCallback(c, 0, 0, 0, 0, 0);
    c->lpVtbl->DDC2StreamCallback(c, 0, 0, 0, 0);
    // The last two zeros become floats through the prototype.
    c->lpVtbl->DDC2PreprocessedStreamCallback(c, 0, 0, 0, 0, 0, 0);
    c->lpVtbl->AudioStreamCallback(c, 0, 0, 0, 0, 0);
}

// The same pattern for the five enumerator slots; here too the object has to survive Release.
void CallEverySetEnumeratorSlot(ICohK317DeviceSetEnumerator* e) {
    e->lpVtbl->AddRef(e);
    e->lpVtbl->Release(e);
    e->lpVtbl->Enumerate(e);
    e->lpVtbl->GetCount(e);
    // Both the buffer and the pointer to its size are null, which suits only an implementation
    // that leaves them alone.
    e->lpVtbl->GetDeviceSetInfo(e, 0, 0, 0);
}
