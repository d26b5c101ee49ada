/*
 * Turns plain functions over numeric handles into calls on coherent-set objects kept in one shared
 * handle table. OpenDeviceSet builds an object, opens it and passes its ownership to the table;
 * CloseDeviceSet takes it out again, powers it off and destroys it. The operations in between go
 * through CallOnSet, which holds the table shared while they run, so that a set is not removed
 * under them. Opening and closing refuse to run on a callback thread. Results travel in the return
 * value and the thread's last error.
 */
#include "cohset/flat_device_set.h"

#include <memory>
#include <new>

#include "cohset/coh_enumerator.h"
#include "cohset/device_set_handle_table.h"
#include "cohset/device_set_list.h"
#include "cohset/device_set_object.h"
#include "engine/device/lock_holds.h"
#include "engine/device/callback_scope.h"
#include "engine/device/operation_result.h"

namespace FlatDeviceSet {

namespace {

uint32_t FailedOpen(DWORD error) {
    SetLastError(error);
    return kInvalidHandle;
}

std::unique_ptr<CDeviceSetObject> NewDeviceSetObject() {
    try {
        return std::make_unique<CDeviceSetObject>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Holds the table shared for the whole call; a handle that is not open fails with 6 and the
// operation leaves its own last error otherwise.
template <class Operation>
BOOL CallOnSet(uint32_t handle, Operation operation) {
    DeviceSetHandleTable& table = TheDeviceSetHandleTable();
    SharedHold hold(table.Lock());
    CDeviceSetObject* set = table.Find(handle);
    if (set == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return operation(*set);
}

} // namespace

DeviceSetList* WINAPI GetDeviceSetList() {
    CCohEnumerator* enumerator = new (std::nothrow) CCohEnumerator;
    if (enumerator == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    DeviceSetList* list = MakeDeviceSetList(*enumerator);
    // Drops this function's own reference; the last error is set afterwards so that the release
    // cannot change it.
    enumerator->Release();
    SetLastError(list != nullptr ? ERROR_SUCCESS : ERROR_OUTOFMEMORY);
    return list;
}

void WINAPI FreeDeviceSetList(DeviceSetList* List) {
    FreeDeviceSetListMemory(List);
}

uint32_t WINAPI OpenDeviceSet(const DeviceInfo* Records, uint32_t Count) {
    // A member's callback thread may be joined by a thread that holds the table shared:
    // waiting here for the table's exclusive hold could then never end.
    if (CallbackScope::IsRunningAnyCallback()) {
        return FailedOpen(ERROR_BUSY);
    }
    DeviceSetHandleTable& table = TheDeviceSetHandleTable();
    // The place is reserved before any receiver is opened, so a full table fails early; from here
    // each failure must give the place back through Unreserve.
    if (!table.Reserve()) {
        return FailedOpen(ERROR_TOO_MANY_OPEN_FILES);
    }
    std::unique_ptr<CDeviceSetObject> set = NewDeviceSetObject();
    DWORD error = ERROR_OUTOFMEMORY;
    if (set) {
        error = set->Open(Records, Count) ? ERROR_SUCCESS : GetLastError();
    }
    uint32_t handle = kInvalidHandle;
    if (error == ERROR_SUCCESS && !table.Insert(set.get(), handle)) {
        error = ERROR_TOO_MANY_OPEN_FILES;
    }
    if (error != ERROR_SUCCESS) {
        // The object goes before its place is given back, and FailedOpen sets the error last, so
        // nothing the cleanup does can replace the code saved in error.
        set.reset();
        table.Unreserve();
        return FailedOpen(error);
    }
    // From here the table owns the object.
    set.release();
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI CloseDeviceSet(uint32_t hDeviceSet) {
    // Tested ahead of the callback check: inside a callback, handle 5 fails with 6, while 2048
    // fails with 170 whether or not it is open.
    if (!DeviceSetHandleTable::IsInRange(hDeviceSet)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // As in OpenDeviceSet; this also keeps a callback from destroying its own set.
    if (CallbackScope::IsRunningAnyCallback()) {
        return Fail(ERROR_BUSY);
    }
    // After Remove, CallOnSet no longer finds the handle, so power-off and destruction work on an
    // object that no new operation can reach.
    std::unique_ptr<CDeviceSetObject> set(TheDeviceSetHandleTable().Remove(hDeviceSet));
    if (!set) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    set->SetPower(FALSE);
    set.reset();
    return Succeed();
}

BOOL WINAPI SetDeviceSetCallbacks(uint32_t hDeviceSet, const DeviceSetCallbacks* Callbacks,
                                  DWORD_PTR UserData) {
    return CallOnSet(hDeviceSet, [&](CDeviceSetObject& set) {
        // The thread would wait for its own shared hold of the callback lock.
        if (CallbackScope::IsRunningCallbackOf(static_cast<CCohDeviceSet*>(&set))) {
            return Fail(ERROR_BUSY);
        }
        set.SetCallbacks(Callbacks, UserData);
        return Succeed();
    });
}

#define K317_SET_OPERATION(Name, params, args)                                                     \
    BOOL WINAPI Name(K317_WITH_SET_HANDLE params) {                                                \
        return CallOnSet(hDeviceSet, [&](ICohK317DeviceSet& set) { return set.Name args; });       \
    }
// params and args arrive with their parentheses, so for an entry with (x) the call becomes
// set.Name(DeviceIndex, x).
#define K317_SET_MEMBER_OPERATION(Name, params, args)                                              \
    BOOL WINAPI Name(uint32_t hDeviceSet, K317_WITH_DEVICE_INDEX params) {                         \
        return CallOnSet(hDeviceSet, [&](ICohK317DeviceSet& set) {                                 \
            return set.Name(K317_WITH_DEVICE_INDEX_ARG args);                                      \
        });                                                                                        \
    }
#include "cohset/device_set_operations.inc"
#undef K317_SET_OPERATION
#undef K317_SET_MEMBER_OPERATION

} // namespace FlatDeviceSet
