// Device-information sets: a snapshot of the registered device interfaces of one class.
#include <k317win32_device.h>
#include <setupapi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace {

constexpr DWORD kDetailFixedSize32 = 5; // DWORD + one CHAR, packed
// Where the path starts. Sizes are counted from here and not from sizeof, which also includes the
// one-character array and any padding.
constexpr DWORD kDetailFixedSize = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// The entries are copied when the set is made and not changed afterwards, so an index into them
// stays good for the life of the set.
struct DeviceInfoSet {
    std::vector<k317device::DeviceInterfaceEntry> interfaces;
};

// The live sets, so that a stale or foreign HDEVINFO fails instead of being used.
struct LiveSets {
    std::mutex mutex;
    std::set<DeviceInfoSet*> sets;
};

LiveSets& live() {
    static LiveSets* instance = new LiveSets;
    return *instance;
}

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Looks the set up and runs `use` on it while the set cannot be destroyed.
template <class Use>
BOOL withSet(HDEVINFO handle, Use use) {
    // The lock is held for the whole of `use`, so a concurrent destroy waits. `use` must not take
    // this mutex again, as it is not recursive. The handle is only compared until it is found
    // among the live sets.
    std::lock_guard lock(live().mutex);
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (!live().sets.count(set))
        return fail(ERROR_INVALID_HANDLE);
    return use(*set);
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND, DWORD Flags) {
    // Only interface sets are kept: the system enumerates nothing else.
    if (!(Flags & DIGCF_DEVICEINTERFACE) || (!ClassGuid && !(Flags & DIGCF_ALLCLASSES))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Owns the set until the end, so a failed allocation at any step below frees it, and the
    // exception becomes an error code instead of reaching the caller.
    std::unique_ptr<DeviceInfoSet> set;
    try {
        set = std::make_unique<DeviceInfoSet>();
        for (auto& entry : k317device::ListDeviceInterfaces()) {
            bool classMatches =
                (Flags & DIGCF_ALLCLASSES) || sameGuid(entry.interfaceClass, *ClassGuid);
            // Disabled interfaces are left out only when DIGCF_PRESENT is given.
            if (classMatches && (entry.enabled || !(Flags & DIGCF_PRESENT)))
                set->interfaces.push_back(entry);
        }
        std::lock_guard lock(live().mutex);
        live().sets.insert(set.get());
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // From here the live set is owned by the caller's handle, and SetupDiDestroyDeviceInfoList
    // deletes it.
    return set.release();
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    return withSet(DeviceInfoSet, [&](::DeviceInfoSet& set) {
        if (!InterfaceClassGuid || !DeviceInterfaceData)
            return fail(ERROR_INVALID_PARAMETER);
        if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        // Counts only entries of the wanted class, since the `||` below skips the increment for
        // others. With classes A, B, A and MemberIndex 1 for A, the match is at i = 2.
        DWORD seen = 0;
        for (size_t i = 0; i < set.interfaces.size(); ++i) {
            const auto& entry = set.interfaces[i];
            if (!sameGuid(entry.interfaceClass, *InterfaceClassGuid) || seen++ != MemberIndex)
                continue;
            DeviceInterfaceData->InterfaceClassGuid = entry.interfaceClass;
            DeviceInterfaceData->Flags = entry.enabled ? SPINT_ACTIVE : 0;
            // Position plus one links this structure to its entry for the detail call; 0 is left
            // to mean a structure that was never filled in.
            DeviceInterfaceData->Reserved = i + 1;
            return TRUE;
        }
        return fail(ERROR_NO_MORE_ITEMS);
    });
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A Detail,
                                             DWORD DetailSize, LPDWORD RequiredSize,
                                             PSP_DEVINFO_DATA) {
    return withSet(DeviceInfoSet, [&](::DeviceInfoSet& set) {
        if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            return fail(ERROR_INVALID_PARAMETER);
        ULONG_PTR index = DeviceInterfaceData->Reserved;
        // Undoes the offset of one made by the enumeration: 1 up to the size of the set is valid,
        // so a zeroed structure or one from a larger set can be refused.
        if (index == 0 || index > set.interfaces.size())
            return fail(ERROR_INVALID_PARAMETER);
        const std::string& path = set.interfaces[index - 1].path;
        // Fixed part, path and terminator: with a fixed part of 4, a path of 10 characters needs
        // 15 bytes. It is reported before the buffer checks, so the failing size query still
        // delivers it.
        DWORD required = kDetailFixedSize + static_cast<DWORD>(path.size()) + 1;
        if (RequiredSize)
            *RequiredSize = required;
        // A null buffer with size 0 is the usual size query, and it too returns FALSE; callers
        // tell it by ERROR_INSUFFICIENT_BUFFER.
        if (!Detail)
            return fail(DetailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
        // Accepts this build's structure size as well as the packed one, as callers may state
        // either.
        if (Detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) &&
            Detail->cbSize != kDetailFixedSize32)
            return fail(ERROR_INVALID_USER_BUFFER);
        if (DetailSize < required)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(Detail->DevicePath, path.c_str(), path.size() + 1);
        return TRUE;
    });
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    std::lock_guard lock(live().mutex);
    auto* set = static_cast<::DeviceInfoSet*>(DeviceInfoSet);
    // Erasing under the lock that withSet holds means no call is still using the set when it is
    // deleted, and a second destroy of the same handle fails.
    if (!live().sets.erase(set))
        return fail(ERROR_INVALID_HANDLE);
    delete set;
    return TRUE;
}
