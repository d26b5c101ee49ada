// Owner-recursive mutexes.
#include "mutex_object.h"
#include "named_mutex.h"
#include "named_objects.h"
#include "thread_object.h"

#include <algorithm>

using namespace k317w32;

// A free mutex is signalled for every thread and an owned one for its owner alone, so a repeated
// wait by the owner goes through instead of blocking on itself.
bool MutexObject::isSignalledFor(const ThreadObject& self) const {
    return owner_ == nullptr || owner_ == &self;
}

// Only the first acquisition sets the owner; later ones just count up, so three waits need three
// releases. The result is true once after abandon(), because reading the flag also clears it.
bool MutexObject::satisfy(ThreadObject& self) {
    if (owner_ == nullptr) {
        owner_ = &self;
        // The owner's list holds a strong reference, so an owned mutex stays alive even if its
        // last handle is closed.
        self.ownedMutexes().push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    }
    ++recursion_;
    bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned;
}

bool MutexObject::release(ThreadObject& self) {
    std::shared_ptr<MutexObject> keep; // dropped after the lock, like every last reference
    std::lock_guard lock(dispatcherLock());
    if (owner_ != &self)
        return fail(ERROR_NOT_OWNER, false);
    if (--recursion_ == 0) {
        owner_ = nullptr;
        auto& owned = self.ownedMutexes();
        auto it =
            std::find_if(owned.begin(), owned.end(), [&](auto& m) { return m.get() == this; });
        // Taking the reference out of the list first keeps erase() from destroying this object
        // while its own method runs under the lock.
        keep = std::move(*it);
        owned.erase(it);
        wakeWaiters();
    }
    return true;
}

void MutexObject::abandon() {
    owner_ = nullptr;
    // Starting again from zero lets the next owner's first wait count to 1, however deep the old
    // owner was.
    recursion_ = 0;
    abandoned_ = true;
    wakeWaiters();
}

// A named mutex is system-wide; an unnamed one lives in this process only.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    // Stays false when the table already has a live object of that name, and bInitialOwner is then
    // ignored.
    bool created = false;
    HANDLE handle = createNamedOrUnnamed<MutexBase>(lpName, [&]() -> std::shared_ptr<MutexBase> {
        created = true;
        if (lpName)
            return NamedMutexObject::open(lpName);
        return std::make_shared<MutexObject>();
    });
    if (handle && created && bInitialOwner) {
        // The wait can change the last error, so the value the creation left is put back for the
        // caller.
        DWORD error = GetLastError();
        WaitForSingleObject(handle, 0);
        SetLastError(error);
    }
    return handle;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCWSTR lpName) {
    // The temporary string from narrow() lives until the full call expression ends, so the pointer
    // stays valid inside CreateMutexA.
    return CreateMutexA(lpMutexAttributes, bInitialOwner,
                        lpName ? narrow(lpName).c_str() : nullptr);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    auto mutex = lookupAs<MutexBase>(hMutex);
    if (!mutex)
        return FALSE;
    return mutex->release(currentThread()) ? TRUE : FALSE;
}
