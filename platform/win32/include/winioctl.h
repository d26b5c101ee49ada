// Device-control codes.
#pragma once

#include <windows.h>

// The function number sits in bits 2 to 13 and the access in bits 14 and 15, so CTL_CODE(0x22,
// 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) gives 0x222000. No field is masked, so an oversized one
// spills into the next.
#define CTL_CODE(DeviceType, Function, Method, Access)                                             \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) |            \
     (DWORD)(Method))
#define DEVICE_TYPE_FROM_CTL_CODE(code) (((DWORD)(code)&0xFFFF0000u) >> 16)
#define METHOD_FROM_CTL_CODE(code) ((DWORD)(code)&3u)
#define METHOD_BUFFERED 0u
#define METHOD_IN_DIRECT 1u
#define METHOD_OUT_DIRECT 2u
#define METHOD_NEITHER 3u
#define FILE_ANY_ACCESS 0u
#define FILE_READ_ACCESS 1u
#define FILE_WRITE_ACCESS 2u
#define FILE_DEVICE_UNKNOWN 0x22u
