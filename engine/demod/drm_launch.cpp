#include "engine/demod/drm_launch.h"

#include "engine/demod/drm_job.h"
#include "engine/demod/drm_paths.h"

namespace drm {
namespace {

constexpr DWORD kOutputPipeSize = 102400;
constexpr DWORD kInputPipeSize = 20480;
constexpr int kInitPolls = 500;
constexpr DWORD kInitPollMs = 10;

// Waits up to 500 x 10 ms for the decoder's answer to DRMInit; a decoder that is gone
// fails at once.
DWORD AwaitInitStatus(HANDLE pipe) {
    for (int poll = 1;; ++poll) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return GetLastError();
        }
        if (available >= kDrmInitStatusSize) {
            return ERROR_SUCCESS;
        }
        if (poll == kInitPolls) {
            return WAIT_TIMEOUT;
        }
        Sleep(kInitPollMs);
    }
}

} // namespace

DWORD DecoderLaunch::Run(const char* exePath) {
    if (const DWORD error = CreatePipes(); error != ERROR_SUCCESS) {
        return error;
    }
    // The program is named on its own and quoted on the command line, so that a folder
    // with blanks in its name can change neither what runs nor its arguments.
    char commandLine[MAX_PATH + 2] = "\"";
    AppendBounded(commandLine, exePath);
    AppendBounded(commandLine, "\"");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = InputRead.Get();
    startup.hStdOutput = OutputWrite.Get();
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(exePath, commandLine, nullptr, nullptr, TRUE, CREATE_BREAKAWAY_FROM_JOB,
                        nullptr, nullptr, &startup, &started)) {
        return GetLastError();
    }
    Process.Reset(started.hProcess);
    CloseHandle(started.hThread);
    // A decoder outside the job would outlive the library's process.
    if (!AssignToDrmJob(started.hProcess)) {
        return GetLastError();
    }
    Program.Reset();
    InputRead.Reset();
    OutputWrite.Reset();
    return ERROR_SUCCESS;
}

DWORD DecoderLaunch::Handshake(const char (&init)[kDrmInitSize]) {
    DWORD written = 0;
    if (!WriteFile(InputWrite.Get(), init, kDrmInitSize, &written, nullptr)) {
        return GetLastError();
    }
    if (written != kDrmInitSize) {
        return ERROR_WRITE_FAULT;
    }
    if (const DWORD error = AwaitInitStatus(OutputRead.Get()); error != ERROR_SUCCESS) {
        return error;
    }
    uint32_t status = 0;
    DWORD got = 0;
    if (!ReadFile(OutputRead.Get(), &status, sizeof status, &got, nullptr)) {
        return GetLastError();
    }
    return got == sizeof status ? status : ERROR_BROKEN_PIPE;
}

void DecoderLaunch::Commit(HANDLE& process, HANDLE& pipeRead, HANDLE& pipeWrite) {
    process = Process.Release();
    pipeRead = OutputRead.Release();
    pipeWrite = InputWrite.Release();
}

// The library's ends are not inherited: the decoder must see the end of its input when
// the library closes it.
DWORD DecoderLaunch::CreatePipes() {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, kOutputPipeSize)) {
        return GetLastError();
    }
    OutputRead.Reset(read);
    OutputWrite.Reset(write);
    if (!CreatePipe(&read, &write, &inheritable, kInputPipeSize)) {
        return GetLastError();
    }
    InputRead.Reset(read);
    InputWrite.Reset(write);
    if (!SetHandleInformation(OutputRead.Get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(InputWrite.Get(), HANDLE_FLAG_INHERIT, 0)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

} // namespace drm
