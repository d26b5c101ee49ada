// Preloaded in front of the library for the demo program's failure tests: the call that
// K317_DEMO_FAIL names as "Name:code" fails with that code; every other call goes through.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "include/K317API.h"

namespace {

// The code the named call is to fail with, 0 when it is to run.
DWORD FailureOf(const char* name) {
    const char* setting = std::getenv("K317_DEMO_FAIL");
    const size_t length = std::strlen(name);
    if (setting == nullptr || std::strncmp(setting, name, length) != 0 || setting[length] != ':') {
        return 0;
    }
    return static_cast<DWORD>(std::strtoul(setting + length + 1, nullptr, 10));
}

template <class Result, class... Arguments>
Result FailOrForward(const char* name, Result failed, Arguments... arguments) {
    if (const DWORD error = FailureOf(name)) {
        SetLastError(error);
        return failed;
    }
    using Function = Result(WINAPI*)(Arguments...);
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name))(arguments...);
}

} // namespace

extern "C" {

uint32_t WINAPI OpenDevice(const char* SerialNumber) {
    return FailOrForward("OpenDevice", K317_INVALID_HANDLE, SerialNumber);
}

BOOL WINAPI StartAudio(uint32_t hDevice, uint32_t SamplesPerBuffer) {
    return FailOrForward("StartAudio", FALSE, hDevice, SamplesPerBuffer);
}

BOOL WINAPI StopDDC1(uint32_t hDevice) {
    return FailOrForward("StopDDC1", FALSE, hDevice);
}

} // extern "C"
