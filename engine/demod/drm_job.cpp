// The job object of the decoder processes: created by the first decoder start, under a
// process-wide lock, and never closed; the system closes it when the process ends, which kills
// every decoder the library started.
#include <mutex>

#include "engine/demod/drm_job.h"

namespace {

CRITICAL_SECTION DrmStartLock;
std::once_flag DrmStartLockInitialised;
HANDLE DrmJobObject = nullptr;

HANDLE CreateKillOnCloseJob() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        SetLastError(error);
        return nullptr;
    }
    return job;
}

} // namespace

// Once only, so that selecting the kernels again (as tests do) never re-initialises a lock
// that may be held.
void InitDrmStartLock() {
    std::call_once(DrmStartLockInitialised, [] { InitializeCriticalSection(&DrmStartLock); });
}

bool AssignToDrmJob(HANDLE process) {
    InitDrmStartLock();
    EnterCriticalSection(&DrmStartLock);
    if (DrmJobObject == nullptr) {
        DrmJobObject = CreateKillOnCloseJob();
    }
    const HANDLE job = DrmJobObject;
    LeaveCriticalSection(&DrmStartLock);
    return job != nullptr && AssignProcessToJobObject(job, process);
}
