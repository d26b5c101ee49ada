// SetupAPI enumeration of device interfaces, over the interfaces registered through
// k317win32_device.h.
#pragma once

#include <windows.h>

typedef PVOID HDEVINFO;

#define DIGCF_DEFAULT 0x1u
// Combined with DIGCF_DEVICEINTERFACE (0x12 together) it limits a device set to interfaces that
// are present.
#define DIGCF_PRESENT 0x2u
#define DIGCF_ALLCLASSES 0x4u
#define DIGCF_PROFILE 0x8u
#define DIGCF_DEVICEINTERFACE 0x10u
#define SPINT_ACTIVE 0x1u
#define SPINT_DEFAULT 0x2u
#define SPINT_REMOVED 0x4u

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    // The caller sets cbSize to sizeof the struct before passing it in.
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

// cbSize takes the native size of the fixed part, or 5, its size in the packed 32-bit layout.
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    // sizeof is 8 here: 4 bytes, one character and 3 of padding. DevicePath starts at offset 4 in
    // both layouts.
    DWORD cbSize;
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

K317_EXTERN_C_BEGIN

WINBASEAPI HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR Enumerator,
                                                HWND hwndParent, DWORD Flags);
// Callers raise MemberIndex from 0 until the call fails with ERROR_NO_MORE_ITEMS.
WINBASEAPI BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet,
                                                   PSP_DEVINFO_DATA DeviceInfoData,
                                                   const GUID* InterfaceClassGuid,
                                                   DWORD MemberIndex,
                                                   PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Called twice: first with no buffer, which fails with ERROR_INSUFFICIENT_BUFFER but sets
// RequiredSize, then with a buffer of that many bytes, because the path runs past DevicePath[1].
WINBASEAPI BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, LPDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);
WINBASEAPI BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

K317_EXTERN_C_END
