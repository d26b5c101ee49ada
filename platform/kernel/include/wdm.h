// Kernel-mode services of the WDM stand-in, declared with the names, types and numbers a
// function driver uses on its real platform: the I/O manager (driver and device objects, IRPs,
// MDLs, cancel), the plug-and-play and power managers, device interfaces, the kernel's
// synchronisation objects, IRQL, pool and time. Only what the drivers of this system call is
// declared. The implementation (libk317kernel) enforces the rules a real kernel enforces and
// stops the process with a bug check when a driver breaks one.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
// Drivers written in C and C++ code must link to the same unmangled symbols, so each block of
// prototypes sits between this pair. In C both macros expand to nothing.
#define K317_KERNEL_EXTERN_C_BEGIN extern "C" {
#define K317_KERNEL_EXTERN_C_END }
#else
#include <uchar.h>
#define K317_KERNEL_EXTERN_C_BEGIN
#define K317_KERNEL_EXTERN_C_END
#endif

#define NTKERNELAPI
#define NTAPI
#define FASTCALL
#define CONST const
#define VOID void

// ---- Basic types (Windows widths; pointers are native) ----
typedef char CHAR, CCHAR, *PCHAR;
typedef unsigned char UCHAR, *PUCHAR;
typedef int16_t SHORT, CSHORT;
typedef uint16_t USHORT, *PUSHORT;
// LONG is tied to int32_t because the native long is 64 bits wide on LP64 platforms, which would
// change structure layouts and the sign test on NTSTATUS.
typedef int32_t LONG, *PLONG;
typedef uint32_t ULONG, *PULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint8_t BOOLEAN, *PBOOLEAN;
// char16_t keeps a character at two bytes even where wchar_t has four, so literals need the u""
// prefix. It is a built-in type in C++ and comes from <uchar.h> in C.
typedef char16_t WCHAR, *PWCH, *PWSTR;
typedef const WCHAR* PCWSTR;
typedef uintptr_t ULONG_PTR, *PULONG_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
typedef void* PVOID;
typedef PVOID HANDLE;
typedef LONG NTSTATUS;
typedef ULONG ACCESS_MASK;
typedef LONG KPRIORITY;
typedef ULONG DEVICE_TYPE;

#define TRUE 1
#define FALSE 0

// LowPart comes first, so the halves match QuadPart only on a little-endian machine. A relative
// timeout of 1 ms is QuadPart = -10000, seen through u as LowPart 0xFFFFD8F0 and HighPart -1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *LPGUID;
typedef const GUID* LPCGUID;

#ifdef __cplusplus
// A bytewise compare is valid because the fields (4 + 2 + 2 + 8 bytes) fill the 16 bytes of a GUID
// without padding.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b);
}
#endif

#define UNREFERENCED_PARAMETER(P) ((void)(P))
// Steps back from a member to the structure that holds it. The cast to PCHAR makes the subtraction
// count bytes: a field at offset 0x40 found at address 0x1040 gives a record at 0x1000. The
// address must really be that field of that type, since nothing here can check it.
#define CONTAINING_RECORD(address, type, field) ((type*)((PCHAR)(address)-offsetof(type, field)))
// Members that the real layout aligns to a pointer, so that the views of a stack location's
// parameters overlay each other as drivers expect.
#define POINTER_ALIGNMENT __attribute__((aligned(sizeof(void*))))

// ---- Status values ----
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
// The top two bits hold the severity: 0 success, 1 information, 2 warning, 3 error.
// STATUS_BUFFER_OVERFLOW, 0x80000005, shifts down to 2, so it is a warning and, being negative as
// a LONG, also fails NT_SUCCESS.
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
// Positive, so NT_SUCCESS accepts it. Code that waits with a timeout must compare with this value
// to tell an expired wait from a satisfied one.
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
// Also passes NT_SUCCESS, although the request has not ended yet. A caller that needs the result
// must test for this value and wait for completion.
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
// Returned by a completion routine to halt completion at its level. The IRP then belongs to that
// driver again, which must later complete it or, if it allocated it, free it.
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_IO_TIMEOUT ((NTSTATUS)0xC00000B5L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_DEVICE_REMOVED ((NTSTATUS)0xC00002B6L)
#define STATUS_POWER_STATE_INVALID ((NTSTATUS)0xC00002D3L)

// ---- Doubly linked lists ----
typedef struct _LIST_ENTRY {
    // Lists are circular and the head is a bare LIST_ENTRY, so no link in a valid list is NULL and
    // inserting or removing needs no special case at the ends. Nothing here takes a lock; callers
    // must serialise access.
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

K317_KERNEL_EXTERN_C_BEGIN
NTKERNELAPI __attribute__((noreturn)) VOID
KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1, ULONG_PTR BugCheckParameter2,
             ULONG_PTR BugCheckParameter3, ULONG_PTR BugCheckParameter4);
K317_KERNEL_EXTERN_C_END

#define KERNEL_SECURITY_CHECK_FAILURE 0x139u

static inline VOID InitializeListHead(PLIST_ENTRY ListHead) {
    ListHead->Flink = ListHead->Blink = ListHead;
}
static inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) {
    return ListHead->Flink == ListHead;
}
// A link whose neighbours do not point back at it is a corrupted list (an entry removed twice,
// or never inserted): stop, as the checked list operations of the real platform do.
static inline VOID K317CheckListEntry(PLIST_ENTRY Entry) {
    // A list head passes this test too, even an empty one, whose neighbours are itself. Both links
    // are dereferenced, so they must point to readable memory before the comparison can catch
    // anything.
    if (Entry->Flink->Blink != Entry || Entry->Blink->Flink != Entry)
        KeBugCheckEx(KERNEL_SECURITY_CHECK_FAILURE, 3, (ULONG_PTR)Entry, 0, 0);
}
// Returns TRUE when the list is empty afterwards: with a single entry both neighbours are the
// head, so Flink equals Blink. The removed entry keeps its old links. Removing it again from H-A-B
// is caught because B now points back at H, not at A.
static inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    K317CheckListEntry(Entry);
    PLIST_ENTRY Flink = Entry->Flink;
    PLIST_ENTRY Blink = Entry->Blink;
    Blink->Flink = Flink;
    Flink->Blink = Blink;
    return Flink == Blink;
}
// On an empty list this returns ListHead itself, not NULL, because the head's Flink is the head.
// Callers must test IsListEmpty first, under the same lock, before applying CONTAINING_RECORD to
// the result.
static inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY Entry = ListHead->Flink;
    RemoveEntryList(Entry);
    return Entry;
}
static inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY Entry = ListHead->Blink;
    RemoveEntryList(Entry);
    return Entry;
}
// Together with RemoveHeadList this gives first-in, first-out order. Only the head is checked, so
// Entry needs no initialisation, but it must not be on a list already, as its links are
// overwritten.
static inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    K317CheckListEntry(ListHead);
    // The old tail has to be read before ListHead->Blink is overwritten below; it is the one way
    // to reach the link that must now lead to Entry. On an empty list it is the head itself, and
    // the same four stores still work.
    PLIST_ENTRY Blink = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = Blink;
    Blink->Flink = Entry;
    ListHead->Blink = Entry;
}
// Puts the entry in front, so RemoveHeadList returns it next. This suits putting back an entry
// that was just taken off without losing its place.
static inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    K317CheckListEntry(ListHead);
    PLIST_ENTRY Flink = ListHead->Flink;
    Entry->Flink = Flink;
    Entry->Blink = ListHead;
    Flink->Blink = Entry;
    ListHead->Flink = Entry;
}

// ---- Memory and strings ----
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
// The length comes before the fill value here, the reverse of memset, so the macro swaps the two.
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
// The ranges must not overlap, as memcpy requires; use RtlMoveMemory when they may.
#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define RtlEqualMemory(Source1, Source2, Length) (memcmp((Source1), (Source2), (Length)) == 0)

// Length and MaximumLength count bytes, not characters.
typedef struct _UNICODE_STRING {
    // The text u"USB" has Length 6, and MaximumLength 8 if its buffer also has room for a
    // terminator. Buffer need not be terminated, so code must go by Length. As a USHORT it limits
    // a string to 32767 characters.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// ---- IRQL ----
typedef UCHAR KIRQL, *PKIRQL;
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
// Levels are ordered by number. At this level and above a thread may not block or touch pageable
// memory, so only polling waits and nonpaged data are allowed.
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

typedef enum _KWAIT_REASON { Executive = 0 } KWAIT_REASON;

// ---- Dispatcher objects (caller-allocated; the kernel keeps its wait lists inside) ----
typedef struct _KTHREAD* PKTHREAD;
typedef struct _ETHREAD* PETHREAD;

// This is the first member of the event, semaphore and mutex types, so a pointer to any of those
// objects is also a pointer to its header. That is what lets KeWaitForSingleObject take a plain
// PVOID.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
    LIST_ENTRY WaitListHead;
    ULONG Signature; // set by initialisation: waits on an uninitialised object stop the system
} DISPATCHER_HEADER;

// A notification event stays signalled and releases all waiters until it is reset. A
// synchronization event releases one waiter and resets itself, so it cannot announce a state to
// several threads.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    PKTHREAD OwnerThread;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

// Executive resource: shared/exclusive, recursive for its owners, exclusive waiters first.
typedef struct _ERESOURCE {
    LIST_ENTRY Waiters;
    PKTHREAD ExclusiveOwner;
    LONG ExclusiveCount;
    LONG SharedCount;
    LONG ExclusiveWaiters;
    ULONG Signature;
} ERESOURCE, *PERESOURCE;

// ---- Pool ----
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;

// ---- Device-control codes ----
#define CTL_CODE(DeviceType, Function, Method, Access)                                             \
    (((ULONG)(DeviceType) << 16) | ((ULONG)(Access) << 14) | ((ULONG)(Function) << 2) |            \
     (ULONG)(Method))
// For IOCTL_INTERNAL_USB_SUBMIT_URB, CTL_CODE yields (0x22 << 16) | (0 << 14) | (0 << 2) | 3 =
// 0x00220003. This macro recovers 0x22 from it, and METHOD_FROM_CTL_CODE recovers 3,
// METHOD_NEITHER.
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) (((ULONG)(ctrlCode)&0xFFFF0000u) >> 16)
#define METHOD_FROM_CTL_CODE(ctrlCode) ((ULONG)(ctrlCode)&3u)
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
// With this method the I/O manager neither copies nor locks the caller's buffers. The handler
// receives the raw pointers and has to know in which context they are valid.
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define FILE_DEVICE_SECURE_OPEN 0x00000100u

// ---- Power ----
typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7
} SYSTEM_POWER_STATE;

// A higher number means less power: D0 is fully on and D3 is off. A test such as "state >
// PowerDeviceD0" therefore means a device that is not fully powered.
typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
} DEVICE_POWER_STATE;

// The union does not record which member is valid; the accompanying POWER_STATE_TYPE does. Read
// through the wrong member, PowerSystemSleeping3 (4) would look like PowerDeviceD3 (4).
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE;

typedef enum _POWER_ACTION {
    PowerActionNone = 0,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject
} POWER_ACTION;

typedef struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG Reserved : 22;
    ULONG Address;
    ULONG UINumber;
    // Indexed by SYSTEM_POWER_STATE: entry PowerSystemSleeping3, index 4, is the highest-powered
    // device state the device can keep in that system state. PowerSystemMaximum is the size, so
    // valid indexes run from 0 to 6.
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// ---- I/O manager objects ----
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// Describes a buffer by its virtual address. Here every address is also the system address;
// locking and mapping are recorded in MdlFlags and checked.
typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_PARTIAL 0x0010

#define PAGE_SIZE 0x1000u

typedef enum _LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess } LOCK_OPERATION;
typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;
// A flag to be ORed into the priority given to MmGetSystemAddressForMdlSafe: NormalPagePriority |
// MdlMappingNoExecute is 0x40000010.
#define MdlMappingNoExecute 0x40000000

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;

typedef struct _FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    struct _DEVICE_OBJECT* DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
} FILE_OBJECT, *PFILE_OBJECT;

typedef struct _IO_SECURITY_CONTEXT {
    ACCESS_MASK DesiredAccess;
    ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

// This and the similar typedefs below name function types, not pointers. A driver can declare its
// routine with one, as in "DRIVER_ADD_DEVICE AddDevice;", and have the compiler check the
// definition. The P-prefixed types are the pointers stored in tables.
typedef NTSTATUS DRIVER_INITIALIZE(struct _DRIVER_OBJECT* DriverObject,
                                   PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT* DriverObject,
                                   struct _DEVICE_OBJECT* PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_UNLOAD(struct _DRIVER_OBJECT* DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
// Called with the cancel spin lock held. The routine must release it with
// IoReleaseCancelSpinLock(Irp->CancelIrql) before it completes the IRP.
typedef VOID DRIVER_CANCEL(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
// May run at DISPATCH_LEVEL and in an arbitrary thread, so it must not block or touch pageable
// memory.
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp,
                                       PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef VOID REQUEST_POWER_COMPLETE(struct _DEVICE_OBJECT* DeviceObject, UCHAR MinorFunction,
                                    POWER_STATE PowerState, PVOID Context,
                                    PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes have meaning only together with the major code: 0x02 is IRP_MN_REMOVE_DEVICE under
// IRP_MJ_PNP but IRP_MN_SET_POWER under IRP_MJ_POWER.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IO_NO_INCREMENT 0

#define DO_BUFFERED_IO 0x00000004u
#define DO_EXCLUSIVE 0x00000008u
#define DO_DIRECT_IO 0x00000010u
// Set on a new device object by IoCreateDevice. A driver that creates its device in AddDevice must
// clear it once the device is attached and ready, or others cannot attach to or open it.
#define DO_DEVICE_INITIALIZING 0x00000080u
#define DO_POWER_PAGABLE 0x00002000u

typedef struct _DRIVER_EXTENSION {
    struct _DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    struct _DEVICE_OBJECT* DeviceObject; // the driver's devices, linked by NextDevice
    ULONG Flags;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by the IRP_MJ_ code. The highest code, 0x1b, is itself a valid index, hence the + 1,
    // which gives 28 entries.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

struct _DEVOBJ_EXTENSION; // the I/O manager's own part of a device object

typedef struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    struct _DRIVER_OBJECT* DriverObject;
    struct _DEVICE_OBJECT* NextDevice;
    // Two separate chains run through a device object: NextDevice links the devices of one driver,
    // while AttachedDevice climbs the stack of one device through different drivers.
    struct _DEVICE_OBJECT* AttachedDevice; // the device attached on top of this one
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    // The number of stack locations an IRP sent to this device needs, one for each driver from
    // here down. It is the value to pass to IoAllocateIrp.
    CCHAR StackSize;
    struct _DEVOBJ_EXTENSION* DeviceObjectExtension;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            PIO_SECURITY_CONTEXT SecurityContext;
            ULONG Options;
            USHORT POINTER_ALIGNMENT FileAttributes;
            USHORT ShareAccess;
            ULONG POINTER_ALIGNMENT EaLength;
        } Create;
        struct {
            // With 8-byte pointers the alignment puts these members at offsets 0, 8, 16 and 24,
            // the same as Argument1 to Argument4. Storing a URB in Argument1 therefore overwrites
            // OutputBufferLength but leaves IoControlCode, at 16, intact.
            ULONG OutputBufferLength;
            ULONG POINTER_ALIGNMENT InputBufferLength;
            ULONG POINTER_ALIGNMENT IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE POINTER_ALIGNMENT Type;
            POWER_STATE POINTER_ALIGNMENT State;
            POWER_ACTION POINTER_ALIGNMENT ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    // The routine of a driver is stored in the location of the next lower driver, so it runs when
    // that lower driver completes the IRP. IoCopyCurrentIrpStackLocationToNext relies on this
    // member and Context coming last.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

#ifdef __cplusplus
// A driver sets Others.Argument1 (a URB) and DeviceIoControl.IoControlCode of one location:
// the two views must not overlap there.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) ==
                  offsetof(IO_STACK_LOCATION, Parameters.Others.Argument3),
              "stack location parameter layout");
#endif

typedef struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP* MasterIrp;
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    // Tells a completion routine that a lower driver marked the IRP pending. A routine that lets
    // completion go on must then call IoMarkIrpPending, so that the mark travels up the stack.
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            PVOID DriverContext[4];
            PETHREAD Thread;
            // Lets the driver that currently holds the IRP queue it without allocating memory.
            // CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry) leads back to the IRP.
            LIST_ENTRY ListEntry;
            struct _IO_STACK_LOCATION* CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
} IRP, *PIRP;

typedef enum _DEVICE_REGISTRY_PROPERTY { DevicePropertyBusTypeGuid = 13 } DEVICE_REGISTRY_PROPERTY;

// ---- Stack-location helpers ----
static inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    return Irp->Tail.Overlay.CurrentStackLocation;
}
static inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
    // Locations are used from the highest address down, so the next lower driver's is one element
    // before the current one. The IRP must have been allocated with a location left for it.
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Cancels out the step down that IoCallDriver makes: CurrentLocation goes from 2 to 3 here and
// back to 2 there, so the lower driver sees this driver's own location. Do not set a completion
// routine after skipping, as it would overwrite the one the driver above stored there.
static inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}
static inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    // Stops short of CompletionRoutine and Context. Copying them would run the upper driver's
    // routine once more, at the wrong level.
    memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    // The copy above includes Control, so the pending mark and invoke flags of this driver's
    // location must be cleared again for the lower driver.
    next->Control = 0;
}
// Call this after IoCopyCurrentIrpStackLocationToNext, never before, because the copy clears the
// invoke flags again. With all three conditions TRUE, Control becomes 0x40 | 0x80 | 0x20 = 0xE0.
static inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                          PVOID Context, BOOLEAN InvokeOnSuccess,
                                          BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control = 0;
    if (InvokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}
// Mark the IRP before queuing it or handing it to anything that may complete it, since afterwards
// it may already be gone. The dispatch routine must then return STATUS_PENDING.
static inline VOID IoMarkIrpPending(PIRP Irp) {
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}
static inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
// The atomic swap settles the race between completion and cancellation. A driver that sets NULL
// and gets its routine back has won and may complete the IRP; if it gets NULL back, cancellation
// has already taken the routine, which will finish the IRP.
static inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL NewCancelRoutine) {
    return (PDRIVER_CANCEL)InterlockedExchangePointer((PVOID volatile*)&Irp->CancelRoutine,
                                                      (PVOID)NewCancelRoutine);
}

#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
#define MmGetMdlByteOffset(Mdl) ((Mdl)->ByteOffset)
// Adds the offset to the start of the first page: StartVa 0x12000 and ByteOffset 0x345 give
// 0x12345. This is the address in the buffer owner's context; for access from any thread use
// MmGetSystemAddressForMdlSafe.
#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PCHAR)((Mdl)->StartVa) + (Mdl)->ByteOffset))

#define KeWaitForMutexObject KeWaitForSingleObject

K317_KERNEL_EXTERN_C_BEGIN

// ---- IRQL and spin locks ----
NTKERNELAPI KIRQL KeGetCurrentIrql(void);
NTKERNELAPI VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
NTKERNELAPI VOID KeLowerIrql(KIRQL NewIrql);
NTKERNELAPI VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises the IRQL to DISPATCH_LEVEL and stores the former level in OldIrql, which must be handed
// to KeReleaseSpinLock. The lock is not recursive: acquiring it twice on one thread deadlocks.
NTKERNELAPI VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
NTKERNELAPI VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// Normal kernel APCs off: required around executive-resource ownership.
NTKERNELAPI VOID KeEnterCriticalRegion(void);
NTKERNELAPI VOID KeLeaveCriticalRegion(void);

// Stops when the routine runs above APC_LEVEL, where pageable code may not run.
NTKERNELAPI VOID K317CheckPagedCode(const char* Function);
#define PAGED_CODE() K317CheckPagedCode(__func__)
NTKERNELAPI VOID K317AssertFailed(const char* Expression, const char* File, int Line);
// Evaluates its argument in every build, as no condition disables it here. The expression's text,
// file and line are passed on only when it is false.
#define ASSERT(e) ((e) ? (void)0 : K317AssertFailed(#e, __FILE__, __LINE__))

// ---- Dispatcher objects and waits ----
NTKERNELAPI VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous signal state, nonzero if the event was already set.
NTKERNELAPI LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
NTKERNELAPI LONG KeResetEvent(PRKEVENT Event);
NTKERNELAPI VOID KeClearEvent(PRKEVENT Event);
NTKERNELAPI LONG KeReadStateEvent(PRKEVENT Event);
NTKERNELAPI VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
NTKERNELAPI LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
NTKERNELAPI VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
NTKERNELAPI LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                                    BOOLEAN Wait);
NTKERNELAPI LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);
// Timeout: NULL waits without limit; negative is relative, in 100 ns units; zero polls (the
// only form allowed at DISPATCH_LEVEL). Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTKERNELAPI NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                           KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                           PLARGE_INTEGER Timeout);

// ---- Executive resources ----
NTKERNELAPI NTSTATUS ExInitializeResourceLite(PERESOURCE Resource);
NTKERNELAPI NTSTATUS ExDeleteResourceLite(PERESOURCE Resource);
// With Wait FALSE it returns FALSE at once when the resource is not available, and the caller must
// then not release it. Each successful acquisition needs its own ExReleaseResourceLite.
NTKERNELAPI BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait);
NTKERNELAPI BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait);
NTKERNELAPI VOID ExReleaseResourceLite(PERESOURCE Resource);

// ---- Time (through the kernel clock, which tests may replace) ----
NTKERNELAPI VOID KeStallExecutionProcessor(ULONG MicroSeconds);
// Interval follows the sign rule of the wait timeouts, so 5 ms is -50000. The thread gives up the
// processor, unlike with KeStallExecutionProcessor, which spins and suits only very short delays.
NTKERNELAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                            PLARGE_INTEGER Interval);

// ---- Pool (tagged; every block is tracked with its tag and owning driver) ----
NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
NTKERNELAPI VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
NTKERNELAPI VOID ExFreePool(PVOID P);

// ---- Strings ----
NTKERNELAPI VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
// Frees a string whose buffer the system allocated (a device-interface link name).
NTKERNELAPI VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// ---- Driver and device objects ----
NTKERNELAPI NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                                    PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                                    ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                                    PDEVICE_OBJECT* DeviceObject);
NTKERNELAPI VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Attaches SourceDevice on top of the stack that holds TargetDevice; returns the device it
// attached to (the former top), or NULL when the stack is being removed.
NTKERNELAPI PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                                       PDEVICE_OBJECT TargetDevice);
// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the caller's own. On
// removal, detach first and then call IoDeleteDevice.
NTKERNELAPI VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
NTKERNELAPI NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject,
                                         DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                         ULONG BufferLength, PVOID PropertyBuffer,
                                         PULONG ResultLength);

// ---- IRPs ----
NTKERNELAPI PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
NTKERNELAPI VOID IoFreeIrp(PIRP Irp);
NTKERNELAPI VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus);
// Moves the IRP to the next stack location before calling the lower driver's dispatch routine.
// After the call the IRP may already be completed and freed, so do not touch it unless a
// completion routine has kept hold of it.
NTKERNELAPI NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTKERNELAPI VOID IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
// Returns TRUE if a cancel routine was found and called. That does not mean the IRP has ended; its
// owner must still wait for completion.
NTKERNELAPI BOOLEAN IoCancelIrp(PIRP Irp);
NTKERNELAPI VOID IoAcquireCancelSpinLock(PKIRQL Irql);
NTKERNELAPI VOID IoReleaseCancelSpinLock(KIRQL Irql);

// ---- MDLs ----
NTKERNELAPI PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                               BOOLEAN ChargeQuota, PIRP Irp);
NTKERNELAPI VOID IoFreeMdl(PMDL Mdl);
// Describes part of SourceMdl's buffer without locking it anew. The range must lie within the
// source, and the source must stay locked as long as the partial MDL is in use.
NTKERNELAPI VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress,
                                   ULONG Length);
NTKERNELAPI VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                     LOCK_OPERATION Operation);
// Undoes MmProbeAndLockPages and must come before IoFreeMdl. It does not apply to MDLs set up by
// MmBuildMdlForNonPagedPool, whose memory is resident anyway.
NTKERNELAPI VOID MmUnlockPages(PMDL MemoryDescriptorList);
NTKERNELAPI VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// The buffer's system address, or NULL when no mapping can be made. The MDL must describe
// locked pages or nonpaged pool.
NTKERNELAPI PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);

// ---- Device interfaces ----
NTKERNELAPI NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                               CONST GUID* InterfaceClassGuid,
                                               PUNICODE_STRING ReferenceString,
                                               PUNICODE_STRING SymbolicLinkName);
// Takes the link name produced by IoRegisterDeviceInterface, so the name must be kept until the
// interface has been disabled, and then freed with RtlFreeUnicodeString.
NTKERNELAPI NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

// ---- Power manager ----
NTKERNELAPI POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                                        POWER_STATE State);
NTKERNELAPI NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTKERNELAPI VOID PoStartNextPowerIrp(PIRP Irp);
// Sends a power request to the top of the stack that holds DeviceObject and calls
// CompletionFunction when it ends. Returns STATUS_PENDING once the request is on its way.
NTKERNELAPI NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                       POWER_STATE PowerState,
                                       PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context,
                                       PIRP* Irp);

K317_KERNEL_EXTERN_C_END
