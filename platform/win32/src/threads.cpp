// Thread creation and control.
#include "thread_object.h"

#include <cerrno>

using namespace k317w32;

namespace {

// Accepted in the flags but without effect: the stack size is handled the same way with or without
// it.
constexpr DWORD kStackSizeIsReservation = 0x10000;

HANDLE createThread(ThreadObject::StartRoutine routine, void* argument, size_t stackSize,
                    DWORD flags, DWORD* threadId) {
    // Any flag outside these two is refused, not ignored.
    if (!routine || (flags & ~(CREATE_SUSPENDED | kStackSizeIsReservation)))
        return fail(ERROR_INVALID_PARAMETER, nullptr);
    auto thread = std::make_shared<ThreadObject>(routine, argument, stackSize,
                                                 (flags & CREATE_SUSPENDED) != 0);
    // The handle comes before the start, so when no handle can be made no thread is left running
    // without one.
    HANDLE handle = insertHandle(thread);
    if (!handle)
        return nullptr;
    if (!thread->start()) {
        // Saved first, because closing the handle may change the last error.
        DWORD error = GetLastError();
        CloseHandle(handle);
        return fail(error, nullptr);
    }
    if (threadId)
        *threadId = thread->id();
    return handle;
}

} // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId) {
    return createThread(lpStartAddress, lpParameter, dwStackSize, dwCreationFlags, lpThreadId);
}

uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size,
                                 unsigned(__stdcall* start_address)(void*), void* arglist,
                                 unsigned initflag, unsigned* thrdaddr) {
    HANDLE handle = createThread(start_address, arglist, stack_size, initflag, thrdaddr);
    // The C runtime form reports through errno and returns 0: bad arguments give EINVAL, every
    // other failure EAGAIN.
    if (!handle)
        errno = GetLastError() == ERROR_INVALID_PARAMETER ? EINVAL : EAGAIN;
    return reinterpret_cast<uintptr_t>(handle);
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto thread = lookupAs<ThreadObject>(hThread);
    // Returns the suspend count from before the call, so 1 means that this call let the thread
    // run.
    return thread ? thread->resume() : (DWORD)-1;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    auto thread = lookupAs<ThreadObject>(hThread);
    return thread && thread->setPriority(nPriority) ? TRUE : FALSE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    auto thread = lookupAs<ThreadObject>(hThread);
    // The error value lies outside the priorities setPriority accepts, so it cannot be mistaken
    // for a real one.
    return thread ? thread->priority() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    return getExitCode<ThreadObject>(hThread, lpExitCode);
}

HANDLE WINAPI GetCurrentThread(void) {
    return currentThreadPseudoHandle();
}

DWORD WINAPI GetCurrentThreadId(void) {
    // The first call on a thread not started here creates its object, which then keeps the same id
    // until the thread exits.
    return currentThread().id();
}
