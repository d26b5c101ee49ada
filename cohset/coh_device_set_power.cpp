// Power of a coherent set: on in parallel, one short thread per member, so that the members'
// FPGA image loads overlap; off member by member.
#include <process.h>

#include <algorithm>
#include <new>
#include <vector>

#include "cohset/coh_device_set.h"
#include "engine/device/lock_holds.h"
#include "engine/device/operation_result.h"

namespace {

unsigned __stdcall PowerOnThread(void* member) {
    if (static_cast<CCohDevice*>(member)->SetPower(TRUE)) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE; // a failure is never read as success
}

// Waits for every thread, at most MAXIMUM_WAIT_OBJECTS of them in each wait; should a wait
// fail, for each of its threads in turn, so that no thread still runs when this returns.
void WaitForAll(const std::vector<HANDLE>& threads) {
    for (size_t first = 0; first < threads.size(); first += MAXIMUM_WAIT_OBJECTS) {
        const size_t count = std::min<size_t>(MAXIMUM_WAIT_OBJECTS, threads.size() - first);
        if (WaitForMultipleObjects(static_cast<DWORD>(count), &threads[first], TRUE, INFINITE) ==
            WAIT_FAILED) {
            for (size_t i = first; i < first + count; ++i) {
                WaitForSingleObject(threads[i], INFINITE);
            }
        }
    }
}

} // namespace

BOOL WINAPI CCohDeviceSet::SetPower(BOOL Power) {
    const BOOL on = Power != FALSE;
    if (!on && RefuseFromOwnCallback()) {
        return FALSE;
    }
    SharedHold hold(m_membersLock);
    if (m_memberCount == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (on == m_power) {
        return Succeed();
    }
    if (on) {
        return PowerOn();
    }
    PowerOff();
    return Succeed();
}

BOOL CCohDeviceSet::PowerOn() {
    std::vector<HANDLE> threads;
    try {
        threads.reserve(m_members.size());
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_OUTOFMEMORY);
    }
    for (const auto& member : m_members) {
        unsigned id = 0;
        auto thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, PowerOnThread, member.get(), 0, &id));
        if (thread == nullptr) {
            const DWORD error = GetLastError();
            // The members already on their way are waited for, last started first, and
            // powered off again.
            for (size_t i = threads.size(); i-- > 0;) {
                WaitForSingleObject(threads[i], INFINITE);
                CloseHandle(threads[i]);
                m_members[i]->SetPower(FALSE);
            }
            return Fail(error != ERROR_SUCCESS ? error : ERROR_NOT_ENOUGH_MEMORY);
        }
        threads.push_back(thread);
    }
    WaitForAll(threads);
    DWORD error = ERROR_SUCCESS;
    for (HANDLE thread : threads) {
        DWORD code = ERROR_SUCCESS;
        GetExitCodeThread(thread, &code);
        if (error == ERROR_SUCCESS) {
            error = code;
        }
        CloseHandle(thread);
    }
    if (error != ERROR_SUCCESS) {
        for (const auto& member : m_members) {
            member->SetPower(FALSE);
        }
        return Fail(error);
    }
    m_power = TRUE;
    return Succeed();
}

// Stops the coherent DDC1 stream first. Expects the member array held.
void CCohDeviceSet::PowerOff() {
    StopMembersDDC1();
    for (const auto& member : m_members) {
        member->SetPower(FALSE);
    }
    m_power = FALSE;
}
