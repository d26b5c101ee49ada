/*
 * Keeps the request, handle and URB counts under IoCountLock and turns them into events that other
 * code waits on. A URB in flight also counts as a request in progress, so a wait for requests to
 * end covers its transfer too. Each count up needs exactly one matching count down.
 */
#include "driver/io_count.h"

namespace {

// Under IoCountLock: the events follow the count.
VOID UpdateCountEvents(DeviceExtension* ext) {
    if (ext->IoCount == 0)
        KeSetEvent(&ext->RemoveEvent, IO_NO_INCREMENT, FALSE);
    // With the base count of 1 and one open handle, IoCount 2 sets StopEvent; one more request
    // makes it 3, above 1 + 1, and clears it.
    if (ext->IoCount <= 1 + ext->HandleCount)
        KeSetEvent(&ext->StopEvent, IO_NO_INCREMENT, FALSE);
    else
        KeClearEvent(&ext->StopEvent);
}

VOID ChangeCounts(DeviceExtension* ext, LONG io, LONG handles) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->IoCountLock, &irql);
    ext->IoCount += io;
    ext->HandleCount += handles;
    UpdateCountEvents(ext);
    KeReleaseSpinLock(&ext->IoCountLock, irql);
}

} // namespace

VOID IoCountUp(DeviceExtension* ext) {
    ChangeCounts(ext, 1, 0);
}

VOID IoCountDown(DeviceExtension* ext) {
    ChangeCounts(ext, -1, 0);
}

VOID IoCountKeepForHandle(DeviceExtension* ext) {
    ChangeCounts(ext, 0, 1);
}

VOID IoCountReleaseHandle(DeviceExtension* ext) {
    ChangeCounts(ext, -1, -1);
}

VOID UrbCountUp(DeviceExtension* ext) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->IoCountLock, &irql);
    if (ext->UrbCount++ == 0)
        KeClearEvent(&ext->UrbIdle);
    KeReleaseSpinLock(&ext->IoCountLock, irql);
    IoCountUp(ext);
}

VOID UrbCountDown(DeviceExtension* ext) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->IoCountLock, &irql);
    if (--ext->UrbCount == 0)
        KeSetEvent(&ext->UrbIdle, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&ext->IoCountLock, irql);
    IoCountDown(ext);
}
