// The per-receiver state of the K317 driver: the device extension of its device object, the
// plug-and-play and queue states, and the table of hardware operations.
#pragma once

#include <usb.h>
#include <wdm.h>

#include "include/K317Protocol.h"

// Every pool block of the driver carries the tag "713K": the four characters as they lie in
// memory, read as a little-endian ULONG.
inline constexpr ULONG K317PoolTag = 0x4B333137;

enum DeviceState : UCHAR {
    NotStarted = 0,
    Working = 1,
    PendingStop = 2,
    Stopped = 3,
    PendingRemove = 4,
    SurpriseRemoved = 5,
    Removed = 6,
};

enum QueueMode : UCHAR {
    QueueHold = 0, // device-control requests are held
    QueuePass = 1,
    QueueFail = 2, // held requests fail when drained; new ones are processed as under QueuePass
};

// Positions of the six bulk pipes in PipeHandles.
enum PipeIndex : ULONG {
    PipeIn81 = 0,
    PipeIn82 = 1,
    PipeIn83 = 2,
    PipeOut01 = 3,
    PipeOut02 = 4,
    PipeOut03 = 5,
    PipeCountTotal = 6,
};

struct StreamChannel {
    ULONG Index;
    UCHAR Armed;                  // guarded by ChannelLock
    ERESOURCE ChannelResource;    // shared while a read is submitted, exclusive for a stop
    USBD_PIPE_HANDLE ChannelPipe; // the channel's sample endpoint
    KSPIN_LOCK ChannelLock;
};

struct DeviceExtension;

// The hardware operations, in their fixed order. Each takes the device extension first.
struct DeviceOps {
    NTSTATUS (*StartDevice)(DeviceExtension* ext, PIRP startRequest);
    VOID (*StopDevice)(DeviceExtension* ext, UCHAR state);
    VOID (*RemoveDevice)(DeviceExtension* ext);
    NTSTATUS (*Open)(DeviceExtension* ext);
    VOID (*Close)(DeviceExtension* ext);
    NTSTATUS (*Reconfigure)(DeviceExtension* ext);
    VOID (*PowerUp)(DeviceExtension* ext, UCHAR flag);
    NTSTATUS (*DownloadFpga)(DeviceExtension* ext, PVOID image, ULONG length);
    NTSTATUS (*SetActive)(DeviceExtension* ext, UCHAR value, UCHAR update);
    NTSTATUS (*SetStatusMode)(DeviceExtension* ext, UCHAR mode);
    NTSTATUS (*ProgramChannel)
    (DeviceExtension* ext, ULONG c, const ULONG* coefficients, ULONG count);
    NTSTATUS (*RunChannel)(DeviceExtension* ext, ULONG c);
    NTSTATUS (*StopChannel)(DeviceExtension* ext, ULONG c);
    NTSTATUS (*WriteTuning)(DeviceExtension* ext, ULONG c);
    NTSTATUS (*WritePhase)(DeviceExtension* ext, ULONG c);
    NTSTATUS (*ReadStream)(DeviceExtension* ext, ULONG c, PIRP request);
    NTSTATUS (*SetSyncArm)(DeviceExtension* ext, ULONG value);
    NTSTATUS (*GetSyncState)(DeviceExtension* ext, PULONG out);
    NTSTATUS (*FireSync)(DeviceExtension* ext);
    NTSTATUS (*AbortReadPipe)(DeviceExtension* ext, UCHAR pipe);
    NTSTATUS (*GetAdcBusy)(DeviceExtension* ext, PULONG out);
    NTSTATUS (*InitAdc)(DeviceExtension* ext);
    NTSTATUS (*GetAdcStatus)(DeviceExtension* ext, PUSHORT out);
    NTSTATUS (*WriteAdcControl)(DeviceExtension* ext, USHORT value);
    NTSTATUS (*ReadRegister3)(DeviceExtension* ext, PUSHORT out);
    NTSTATUS (*OpenComPort)(DeviceExtension* ext, ULONG baud);
    NTSTATUS (*CloseComPort)(DeviceExtension* ext);
    NTSTATUS (*IsComPortOpened)(DeviceExtension* ext, PULONG out);
    NTSTATUS (*ReadComPort)(DeviceExtension* ext, PUCHAR buffer, ULONG n);
    NTSTATUS (*WriteComPort)(DeviceExtension* ext, const UCHAR* data, ULONG n);
    NTSTATUS (*GetComRxWaiting)(DeviceExtension* ext, PULONG out);
    NTSTATUS (*GetComTxWaiting)(DeviceExtension* ext, PULONG out);
    NTSTATUS (*ReadCalibration)(DeviceExtension* ext, PVOID buffer, ULONG n);
};
static_assert(sizeof(DeviceOps) == 33 * sizeof(void*), "33 operations");

// The table every device object is filled with.
extern const DeviceOps K317DeviceOps;

// Zeroed at creation; a plain record, as the I/O manager allocates it.
struct DeviceExtension {
    PDRIVER_OBJECT DriverObjectField;
    PDEVICE_OBJECT PhysicalDevice;
    PDEVICE_OBJECT DeviceObject;
    PDEVICE_OBJECT LowerDevice; // every URB and every passed-down request goes here
    UNICODE_STRING InterfaceName;
    UCHAR ConfigBytes[17]; // the identity block: DeviceConfig bytes 1..17
    UCHAR Active;
    UCHAR FpgaLoaded;
    UCHAR Open;      // guarded by OpenLock
    UCHAR Connected; // 0 after surprise removal
    KMUTEX DeviceMutex;
    KSPIN_LOCK OpenLock;
    UCHAR DeviceState;
    UCHAR PreviousState;
    UCHAR QueueMode;
    KSPIN_LOCK QueueLock;
    LIST_ENTRY HoldQueue;
    KEVENT StopEvent;   // signalled while no request is in progress
    KEVENT RemoveEvent; // signalled when IoCount reaches 0
    LONG IoCount;       // the base count 1, one per request in progress, one per open handle
    KSPIN_LOCK IoCountLock;
    // The share of IoCount held by open handles: a query waits for the requests in progress,
    // not for the application to close its handle.
    LONG HandleCount;
    StreamChannel Channels[2];
    ChannelParams Params[2]; // what each channel is programmed from
    USHORT UsbVersion;
    ULONG MaxStreamRead;
    ULONG SystemPower; // SYSTEM_POWER_STATE, starts working
    ULONG DevicePower; // DEVICE_POWER_STATE, starts D0
    DeviceOps Ops;
    LONG UrbCount;
    KEVENT UrbIdle;
    KSEMAPHORE ConfigSemaphore;
    USBD_PIPE_HANDLE PipeHandles[PipeCountTotal];
    UCHAR StatusMode;
};

inline DeviceExtension* ExtensionOf(PDEVICE_OBJECT device) {
    return static_cast<DeviceExtension*>(device->DeviceExtension);
}

// The state bytes are written on one thread and read on others (plug and play, power, the
// callers of device control): byte loads and stores with acquire/release order.
inline UCHAR LoadByte(const UCHAR& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
inline VOID StoreByte(UCHAR& field, UCHAR value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

inline VOID AcquireDeviceMutex(DeviceExtension* ext) {
    KeWaitForSingleObject(&ext->DeviceMutex, Executive, KernelMode, FALSE, nullptr);
}
inline VOID ReleaseDeviceMutex(DeviceExtension* ext) {
    KeReleaseMutex(&ext->DeviceMutex, FALSE);
}
