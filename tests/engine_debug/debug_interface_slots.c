// Calls every operation of the diagnostic interfaces through their C tables, in table order, so
// that a C++ implementation can check that each C slot reaches the operation of the same name.
#include "include/K317API.h"

_Static_assert(sizeof(IK317DeviceDebugVtbl) == 19 * sizeof(void*), "19 diagnostic operations");
_Static_assert(sizeof(IK317DeviceDebugCallbackVtbl) == sizeof(void*), "1 callback operation");

void CallEveryDebugSlot(IK317DeviceDebug* d) {
    d->lpVtbl->AttachDevice(d, 0);
    d->lpVtbl->GetDevice(d, 0);
    d->lpVtbl->SetCallback(d, 0);
    d->lpVtbl->WritePipe(d, 0, 0, 0);
    d->lpVtbl->ReadPipe(d, 0, 0, 0);
    d->lpVtbl->StartStream(d, 0, 0, 0);
    d->lpVtbl->StopStream(d, 0);
    d->lpVtbl->GetStreamCounters(d, 0, 0);
    d->lpVtbl->SetStatusMode(d, 0);
    d->lpVtbl->PrepareDDC1(d, 0);
    d->lpVtbl->RunDDC1(d);
    d->lpVtbl->ArmSync(d);
    d->lpVtbl->FireSync(d);
    d->lpVtbl->GetADCStatus(d);
    d->lpVtbl->SetFirstNyquistZone(d, 0);
    d->lpVtbl->GetCOMPortRxWaiting(d);
    d->lpVtbl->GetCOMPortTxWaiting(d);
    d->lpVtbl->WriteCalibrationHeader(d, 0);
    d->lpVtbl->Release(d);
}

void CallEveryDebugCallbackSlot(IK317DeviceDebugCallback* c) {
    c->lpVtbl->PipeStreamCallback(c, 0, 0, 0, 0);
}

// A C application's use of a diagnostic object: the byte counters, then giving it back.
int ReadCountersAndRelease(IK317DeviceDebug* d, uint64_t* counters) {
    if (!d->lpVtbl->GetStreamCounters(d, counters, 3 * sizeof(uint64_t)))
        return -1;
    return (int)d->lpVtbl->Release(d);
}
