// Win32 base services of the user-mode stand-in, declared with the names, types and numbers the
// system's code uses on its real platform. Only what the system calls is declared here; the
// implementation lives in libk317win32 (POSIX underneath).
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> // char16_t
#endif

#if defined(K317WIN32_BUILD)
// Keeps the declared functions exported even when the library itself is compiled with hidden
// visibility. Code that merely includes the header gets plain declarations.
#define WINBASEAPI __attribute__((visibility("default")))
#else
#define WINBASEAPI
#endif

#ifdef __cplusplus
// C linkage gives C and C++ callers the same unmangled symbol names. In C the macros are empty
// because extern "C" is not C syntax.
#define K317_EXTERN_C extern "C"
#define K317_EXTERN_C_BEGIN extern "C" {
#define K317_EXTERN_C_END }
#else
#define K317_EXTERN_C
#define K317_EXTERN_C_BEGIN
#define K317_EXTERN_C_END
#endif

// x86-64 Linux has one calling convention; the Windows ones collapse to it.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define __stdcall
#define __cdecl

// ---- Basic types (32-bit Windows widths; pointers and handles are native) ----
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Not the compiler's long, which has 64 bits on x86-64 Linux: struct layouts and the 32-bit
// interlocked operations below depend on this width.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef char CHAR;
// Two bytes wide, while Linux wchar_t has four, so wide text for these functions is written as
// u"..." and not L"...".
typedef char16_t WCHAR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
// Follows the pointer width, so it can carry a handle or an address. Passing one through DWORD
// instead would cut off its upper half on a 64-bit build.
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
// The handle types below are all this same void*, so the compiler does not notice when one kind is
// passed where another is expected.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
typedef HANDLE HRSRC;
typedef HANDLE HGLOBAL;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BYTE* LPBYTE;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

typedef union _LARGE_INTEGER {
    // Overlays QuadPart. On a little-endian machine a QuadPart of 0x100000002 reads as LowPart 2
    // and HighPart 1; the sign lives in HighPart alone.
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The fields add up to 16 bytes (4 + 2 + 2 + 8) with no padding, so two GUIDs can be compared as
// raw memory.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, *LPGUID;
typedef const GUID* LPCGUID;

// Overlapped I/O: Internal holds the request's status (STATUS_PENDING while it runs),
// InternalHigh its byte count.
typedef struct _OVERLAPPED {
    // The completing side writes this while the owner may be polling it, so the struct must stay
    // in place and valid until the request has ended.
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    // The two offset halves share their storage with Pointer: setting one view overwrites the
    // other.
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define STATUS_PENDING 0x00000103u
// The acquire load makes what the completing thread wrote before a release store of the final
// status visible once the test turns true. A zeroed OVERLAPPED also counts as completed, since 0
// differs from STATUS_PENDING, so the answer means something only after a request was started.
#define HasOverlappedIoCompleted(lpOverlapped)                                                     \
    (__atomic_load_n(&(lpOverlapped)->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING)

// wDayOfWeek sits between month and day, which matters for positional initializers: {2024, 1, 1,
// 1, 12, 0, 0, 0} is January, day of week 1 (Monday, as Sunday is 0), the 1st, 12:00.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

#define TRUE 1
#define FALSE 0
// CreateFileA reports failure with this value, while the Create functions for events, semaphores,
// mutexes and threads return null. A null check after CreateFileA therefore misses the failure.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Counts the terminating zero, which leaves 259 characters for the path itself.
#define MAX_PATH 260

// ---- Error codes ----
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_BAD_UNIT 20u
#define ERROR_NOT_READY 21u
#define ERROR_BAD_LENGTH 24u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_OPEN_FAILED 110u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_NO_DATA 232u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_OPERATION_ABORTED 995u
// What GetOverlappedResult reports when it is told not to wait and the request is still running.
#define ERROR_IO_INCOMPLETE 996u
// Not a failure: an overlapped call that returns FALSE with this code has started its request, and
// its buffers and OVERLAPPED stay in use until completion.
#define ERROR_IO_PENDING 997u
#define ERROR_NOACCESS 998u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_POSSIBLE_DEADLOCK 1131u
#define ERROR_INVALID_MSGBOX_STYLE 1158u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_BAD_DEVICE 1200u
#define ERROR_INTERNAL_ERROR 1359u
#define ERROR_TIMEOUT 1460u
#define ERROR_DATATYPE_MISMATCH 1629u
#define ERROR_INVALID_USER_BUFFER 1784u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_BAD_DRIVER 2001u

// ---- Waits ----
#define INFINITE 0xFFFFFFFFu
// For a wait on several objects the result is this plus the index of the object that ended it, so
// 2 means lpHandles[2].
#define WAIT_OBJECT_0 0u
// The wait did succeed and the caller now owns the mutex, but its previous owner ended without
// releasing it, so the data it guards may be half updated.
#define WAIT_ABANDONED 0x80u
#define WAIT_ABANDONED_0 0x80u
#define WAIT_TIMEOUT 258u
// Has the same bits as INFINITE, but this one is a result and the other a time-out argument.
#define WAIT_FAILED 0xFFFFFFFFu
// Keeps the result ranges apart: signalled objects give 0 to 63, abandoned mutexes 128 to 191, and
// a time-out 258.
#define MAXIMUM_WAIT_OBJECTS 64u
// Equals STATUS_PENDING (0x103 is 259). A thread or process that really exits with 259 looks as if
// it were still running, so wait on the handle to learn whether it has ended.
#define STILL_ACTIVE 259u

// ---- Threads ----
#define CREATE_SUSPENDED 0x4u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
// Lies outside the priority range of -15 to 15, so it cannot be mistaken for a priority.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// ---- Memory ----
#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u
#define MEM_DECOMMIT 0x4000u
// Gives back the whole reservation, and VirtualFree then takes a size of 0 and the base address.
// MEM_DECOMMIT drops the pages but keeps the address range.
#define MEM_RELEASE 0x8000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

// ---- Handle duplication ----
#define DUPLICATE_CLOSE_SOURCE 0x1u
#define DUPLICATE_SAME_ACCESS 0x2u

// ---- Files and devices ----
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
// The five dispositions are alternatives, not bits: 1 | 2 would silently turn into OPEN_EXISTING.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
// Flags travel in the same argument as the file attributes, so their bits must not overlap. A
// handle opened with this one expects an OVERLAPPED for its I/O calls.
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
// Also the valid low half of some sizes, such as 4 GiB minus one byte. With a high part requested,
// only the last error tells such a size from a failure.
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// ---- Message boxes ----
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_ABORTRETRYIGNORE 0x2u
#define MB_YESNOCANCEL 0x3u
#define MB_YESNO 0x4u
#define MB_RETRYCANCEL 0x5u
// A box style packs separate fields. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124: masking
// with 0xF gives 4 (Yes and No), and masking with MB_DEFMASK gives 0x100, so the second button,
// No, is the default.
#define MB_TYPEMASK 0xFu
#define MB_ICONHAND 0x10u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x20u
// The icon field holds a number, not independent bits: 0x30 is also 0x10 | 0x20, so compare the
// whole field when testing for an icon.
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x40u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x000u
#define MB_DEFBUTTON2 0x100u
#define MB_DEFBUTTON3 0x200u
#define MB_DEFMASK 0xF00u
#define MB_APPLMODAL 0x0000u
#define MB_SYSTEMMODAL 0x1000u
#define MB_TASKMODAL 0x2000u
#define MB_SETFOREGROUND 0x10000u
#define MB_TOPMOST 0x40000u
// The button answers are all nonzero, so a result has to be compared with a constant; used as a
// condition, even IDNO counts as true.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---- Handles, processes and jobs ----
#define HANDLE_FLAG_INHERIT 0x1u
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x2u
#define STARTF_USESHOWWINDOW 0x1u
// The three hStd handles of STARTUPINFOA take effect only with this flag in dwFlags.
#define STARTF_USESTDHANDLES 0x100u
#define DEBUG_PROCESS 0x1u
#define CREATE_NEW_CONSOLE 0x10u
#define CREATE_NEW_PROCESS_GROUP 0x200u
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000u
#define CREATE_NO_WINDOW 0x08000000u
#define JOB_OBJECT_LIMIT_BREAKAWAY_OK 0x800u
#define JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK 0x1000u
// Closing the last handle to the job ends the processes in it, so the job handle must be kept open
// for as long as they should run.
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x2000u

typedef struct _STARTUPINFOA {
    // Set to sizeof(STARTUPINFOA) by the caller, with unused fields zeroed.
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    // Both handles belong to the caller after a successful CreateProcessA, and each needs its own
    // CloseHandle.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The chosen value tells SetInformationJobObject which struct its untyped pointer refers to, so
// value, struct and length must be changed together.
typedef enum _JOBOBJECTINFOCLASS {
    JobObjectBasicLimitInformation = 2,
    JobObjectExtendedLimitInformation = 9,
} JOBOBJECTINFOCLASS;

typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
    LARGE_INTEGER PerProcessUserTimeLimit;
    LARGE_INTEGER PerJobUserTimeLimit;
    DWORD LimitFlags;
    SIZE_T MinimumWorkingSetSize;
    SIZE_T MaximumWorkingSetSize;
    DWORD ActiveProcessLimit;
    ULONG_PTR Affinity;
    DWORD PriorityClass;
    DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
    ULONGLONG ReadOperationCount;
    ULONGLONG WriteOperationCount;
    ULONGLONG OtherOperationCount;
    ULONGLONG ReadTransferCount;
    ULONGLONG WriteTransferCount;
    ULONGLONG OtherTransferCount;
} IO_COUNTERS;

// 112 bytes with 32-bit pointers, 144 with native ones.
typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    // With 64-bit pointers the 144 bytes are 64 for this part (including two 4-byte gaps after
    // DWORD fields), 48 for the six counters and 32 for the four sizes.
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    SIZE_T ProcessMemoryLimit;
    SIZE_T JobMemoryLimit;
    SIZE_T PeakProcessMemoryUsed;
    SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

// ---- Text ----
#define CP_ACP 0u // the ANSI code page: Windows-1252 here
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x1u
// Makes malformed input fail with ERROR_NO_UNICODE_TRANSLATION instead of being converted with
// replacements.
#define MB_ERR_INVALID_CHARS 0x8u

// ---- Modules and resources ----
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
// Tells an integer id from a string pointer: ids fit in 16 bits, so MAKEINTRESOURCEA(10) shifts to
// 0 and passes. Null passes too. A value that passes must not be dereferenced as text.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define DONT_RESOLVE_DLL_REFERENCES 0x1u
#define LOAD_LIBRARY_AS_DATAFILE 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
// Turns lpModuleName into an address inside the wanted module, cast to a string pointer, instead
// of a name.
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u

// ---- Registry ----
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
// The root keys are fixed numbers dressed as pointers, zero-extended on a 64-bit build. They can
// be compared and passed on, but not dereferenced.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define KEY_QUERY_VALUE 0x0001u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
// Contains the three rights above (0x1 + 0x8 + 0x10 = 0x19) plus the standard read right 0x20000.
#define KEY_READ 0x20019u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

// ---- Critical sections ----
// The caller owns the storage; the stand-in keeps its recursive lock inside it.
typedef struct _RTL_CRITICAL_SECTION {
    // Size and alignment are compiled into both the callers and the library, so the lock kept
    // inside must fit and a change means rebuilding both. An initialized section must not be
    // copied or moved.
    unsigned char Opaque[64] __attribute__((aligned(16)));
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

K317_EXTERN_C_BEGIN

// Last error: thread-local, Win32 numbers.
WINBASEAPI DWORD WINAPI GetLastError(void);
// Useful for clearing the code before a call whose return value alone does not reveal failure, as
// with GetFileSize; otherwise an older error could be read.
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);

// Handles.
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);
WINBASEAPI BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                       HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                       DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
// Returns a pseudo handle that needs no closing; it serves as the source and target process for
// DuplicateHandle.
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void);

// Events, semaphores, mutexes.
WINBASEAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCSTR lpName);
WINBASEAPI HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCWSTR lpName);
// A manual-reset event stays set and lets all waiters through until ResetEvent. An auto-reset
// event lets one waiter through and clears itself; setting it twice before a wait still releases
// just one.
WINBASEAPI BOOL WINAPI SetEvent(HANDLE hEvent);
WINBASEAPI BOOL WINAPI ResetEvent(HANDLE hEvent);
WINBASEAPI HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes,
                                          LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName);
WINBASEAPI HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes,
                                          LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName);
// A release that would pass the maximum fails with ERROR_TOO_MANY_POSTS and adds nothing: with a
// maximum of 2 and a count of 1, releasing 2 leaves the count at 1.
WINBASEAPI BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount,
                                        LPLONG lpPreviousCount);
WINBASEAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCSTR lpName);
WINBASEAPI HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCWSTR lpName);
// Only the owning thread can release; others get ERROR_NOT_OWNER. Ownership is recursive, so each
// successful wait needs its own release.
WINBASEAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex);

// Waits on events, semaphores, mutexes, threads and processes.
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// With bWaitAll false the lowest signalled index wins, so a handle placed early, such as a stop
// event, takes precedence over later ones.
WINBASEAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);

// Critical sections (recursive).
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                             DWORD dwSpinCount);
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// The owner may enter again without blocking, but other threads get in only after a matching
// number of LeaveCriticalSection calls.
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Threads.
WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId);
// Returns the thread handle as an integer, 0 on failure, and the caller closes it. Unlike
// CreateThread, its start routine returns unsigned, so the two routine types are not
// interchangeable.
WINBASEAPI uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size,
                                            unsigned(__stdcall* start_address)(void*),
                                            void* arglist, unsigned initflag, unsigned* thrdaddr);
// Starts a thread created with CREATE_SUSPENDED. It returns the previous suspend count, so 1 is
// the normal result there and 0xFFFFFFFF means failure.
WINBASEAPI DWORD WINAPI ResumeThread(HANDLE hThread);
WINBASEAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
WINBASEAPI int WINAPI GetThreadPriority(HANDLE hThread);
WINBASEAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// A pseudo handle that means whichever thread uses it; handing it to another thread requires
// DuplicateHandle first.
WINBASEAPI HANDLE WINAPI GetCurrentThread(void);
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void);

// Time.
WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds);
WINBASEAPI BOOL WINAPI SwitchToThread(void);
// Counts ticks, not time: divide a difference by QueryPerformanceFrequency. At 10,000,000 ticks a
// second, 10,000 ticks are one millisecond.
WINBASEAPI BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
WINBASEAPI BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
// Wraps to 0 after 2^32 ms, about 49.7 days. Subtract as DWORD rather than comparing end times:
// from 0xFFFFFF00 to 0x100 gives 0x200, the correct 512 ms.
WINBASEAPI DWORD WINAPI GetTickCount(void);
WINBASEAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Virtual memory: page-aligned, zero-filled.
WINBASEAPI LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType,
                                      DWORD flProtect);
WINBASEAPI BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// Files and devices. A path registered as a device interface opens the device; any other
// path names a file.
WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile);
WINBASEAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
WINBASEAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
WINBASEAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// On a device handle this reaches the provider's deviceControl. Without an OVERLAPPED the call
// returns when the request has ended; with one it may return FALSE and ERROR_IO_PENDING.
WINBASEAPI BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped);
// The byte count is meaningful once the request has ended. After CancelIo, wait here before
// freeing the buffers, because cancelling only asks for an early end.
WINBASEAPI BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the calling thread's pending requests on the handle.
WINBASEAPI BOOL WINAPI CancelIo(HANDLE hFile);

// Text: a count of -1 takes the string with its terminator; a destination size of 0 asks for
// the size needed.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);

// Folders and the temporary folder. Paths come back with drive Z: standing for the POSIX
// root (Z:\tmp\ is /tmp/); every path argument may use either form.
WINBASEAPI BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
WINBASEAPI BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName,
                                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes empty folders only; otherwise it fails with ERROR_DIR_NOT_EMPTY, so the contents must be
// deleted first.
WINBASEAPI BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
// On success the result is the length without the terminator. A result larger than nBufferLength
// is the size needed, and the buffer then holds no usable path.
WINBASEAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// Anonymous pipes. A read returns when its buffer is full or every write end has closed.
WINBASEAPI BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe,
                                  LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);
// Reports how many bytes are waiting without removing them, so a caller can avoid a ReadFile that
// would block on a partly filled buffer.
WINBASEAPI BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                                     LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                                     LPDWORD lpBytesLeftThisMessage);
// dwMask picks the bits to change and dwFlags gives their new values: HANDLE_FLAG_INHERIT with 0
// stops a child from inheriting the parent's pipe end.
WINBASEAPI BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags);

// Processes: the child gets the standard handles asked for and no other descriptor. Its
// primary-thread handle is a second handle to the process.
WINBASEAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                      BOOL bInheritHandles, DWORD dwCreationFlags,
                                      LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation);
// Asks for the end of the process; wait on the handle before relying on it being gone or reading
// its exit code.
WINBASEAPI BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
WINBASEAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
WINBASEAPI HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName);
WINBASEAPI BOOL WINAPI SetInformationJobObject(HANDLE hJob,
                                               JOBOBJECTINFOCLASS JobObjectInformationClass,
                                               LPVOID lpJobObjectInformation,
                                               DWORD cbJobObjectInformationLength);
WINBASEAPI BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess);

// Modules: the program, the shared libraries loaded with it, and files loaded as data
// modules (LoadLibraryExA keeps only their full path: references are never resolved here).
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINBASEAPI BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
// A result equal to nSize means the path was cut short, so retry with a larger buffer.
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINBASEAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// Resources embedded in a module at build time (RT_RCDATA ids).
WINBASEAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
WINBASEAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
// Last step of the chain FindResourceA, LoadResource, LockResource. The bytes carry no terminator
// of their own, so take their length from SizeofResource.
WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData);

// Registry reads over the stand-in's in-process store (tests fill it). These return the
// error code instead of setting the last error, as on the real platform.
WINBASEAPI LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                     PHKEY phkResult);
// lpcbData goes in as the buffer size and comes out as the data size in bytes. A buffer that is
// too small gives ERROR_MORE_DATA and the size needed.
WINBASEAPI LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                        LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
WINBASEAPI LONG WINAPI RegCloseKey(HKEY hKey);

// User interface: prints caption and text to standard error and returns the answer (the
// default button unless a test scripted another).
WINBASEAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
// Debug output goes to a hook (silent by default).
WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

K317_EXTERN_C_END

// Interlocked operations, 32-bit and pointer-sized: full barriers, inline for speed.
static inline LONG InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedDecrement(LONG volatile* Addend) {
    // Returns the new value, so of several threads dropping a reference exactly one sees 0 and can
    // free the object.
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    // Returns the value before the addition: from 5, adding 1 returns 5, where
    // InterlockedIncrement returns 6.
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                              LONG Comparand) {
    // On a mismatch the builtin stores the value it found into the local Comparand; on a match
    // Comparand already equals the old value. Returning it thus yields the old value either way.
    // With comparand 5 and exchange 9, a target of 5 becomes 9 and 5 is returned; a target of 7
    // stays and 7 is returned. The 0 selects the strong form, which does not fail spuriously.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, 0, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
static inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
static inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                                      PVOID Comparand) {
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, 0, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    // The swap took place exactly when this equals the comparand the caller passed; otherwise it
    // is the pointer another thread installed first.
    return Comparand;
}
