/*
 * Builds a snapshot of the usable receivers by walking the interface list and opening each path in
 * turn. Enumerate holds the system-wide mutex for the whole walk, and ProbeReceiver checks the
 * driver version before it asks for the identity. The finished list replaces m_records only at the
 * end, and GetCount and GetDeviceInfo read that snapshot without touching a device.
 * IsReceiverPresent walks the same interfaces but stops at the first readable path.
 */
#include "engine/enum/enumerator.h"

#include <cstring>
#include <new>

#include "engine/enum/device_interface_list.h"
#include "engine/enum/device_record.h"
#include "engine/enum/enumeration_mutex.h"
#include "engine/transport/create_driver.h"
#include "include/K317Protocol.h"

namespace {

// Closes a device handle on every way out.
class DeviceHandle {
public:
    // Share mode 0 makes the open fail while another handle to the device exists, which is how a
    // busy receiver drops out of the list.
    explicit DeviceHandle(const std::string& path)
        : m_handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr)) {}
    ~DeviceHandle() {
        if (IsOpen()) {
            CloseHandle(m_handle);
        }
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    // A synchronous request with no input that must fill exactly `size` bytes.
    bool Query(DWORD code, void* out, DWORD size) const {
        // DeviceIoControl needs this count because no OVERLAPPED is passed. A short answer counts
        // as failure, so a partly filled structure is not used.
        DWORD returned = 0;
        return DeviceIoControl(m_handle, code, nullptr, 0, out, size, &returned, nullptr) &&
               returned == size;
    }

private:
    HANDLE m_handle;
};

// Opens the receiver at `path` exclusively and builds its record; false when it is busy, cannot
// be opened, runs another driver version (the mismatch is shown) or does not identify itself.
bool ProbeReceiver(const std::string& path, DeviceInfo& record) {
    DeviceHandle device(path);
    if (!device.IsOpen()) {
        return false;
    }
    uint32_t version = 0;
    if (!device.Query(IoctlGetDriverVersion, &version, sizeof(version))) {
        // A failed query may have left something in version; 0 goes to the check instead.
        version = 0;
    }
    if (!CheckDriverVersion(version)) {
        return false;
    }
    record = DeviceInfo{};
    // The record was just zeroed and the last byte is not copied, so even a truncated path stays
    // terminated.
    std::strncpy(record.DevicePath, path.c_str(), sizeof(record.DevicePath) - 1);
    DeviceConfig config;
    if (!device.Query(IoctlGetDeviceConfig, &config, sizeof(config))) {
        return false;
    }
    FillDeviceInfo(record, config);
    return true;
}

} // namespace

// The result is dropped: a failed first enumeration shows as a count of 0.
CEnumerator::CEnumerator() {
    Enumerate();
}

ULONG WINAPI CEnumerator::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

ULONG WINAPI CEnumerator::Release() {
    const ULONG count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) {
        // The object must come from new. The count is returned from a local because the members
        // are gone after this.
        delete this;
    }
    return count;
}

BOOL WINAPI CEnumerator::Enumerate() {
    // Cleared first, so that a failed pass leaves an empty list instead of stale records.
    m_records = {};
    DeviceInterfaceList interfaces;
    if (!interfaces.IsValid()) {
        return FALSE;
    }
    try {
        // Collected in a local, so that running out of memory halfway publishes no partial list.
        // The inner scope releases the mutex before the last error is set.
        std::vector<DeviceInfo> found;
        {
            EnumerationMutexHold hold;
            if (!hold.IsHeld()) {
                return FALSE;
            }
            std::string path;
            DeviceInfo record;
            for (DWORD index = 0;; ++index) {
                const auto entry = interfaces.Read(index, path);
                if (entry == DeviceInterfaceList::Entry::End) {
                    break;
                }
                if (entry == DeviceInterfaceList::Entry::Path && ProbeReceiver(path, record)) {
                    found.push_back(record);
                }
            }
        }
        m_records = std::move(found);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

uint32_t WINAPI CEnumerator::GetCount() {
    return static_cast<uint32_t>(m_records.size());
}

BOOL WINAPI CEnumerator::GetDeviceInfo(uint32_t Index, void* Buffer, uint32_t Size) {
    // Size must match the record exactly; a larger buffer is refused too.
    if (Index >= m_records.size() || Buffer == nullptr || Size != sizeof(DeviceInfo)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(Buffer, &m_records[Index], sizeof(DeviceInfo));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool IsReceiverPresent() {
    DeviceInterfaceList interfaces;
    if (!interfaces.IsValid()) {
        return false;
    }
    std::string path;
    for (DWORD index = 0;; ++index) {
        const auto entry = interfaces.Read(index, path);
        // Unreadable entries are passed over; the first Path or End decides the answer.
        if (entry != DeviceInterfaceList::Entry::Skip) {
            return entry == DeviceInterfaceList::Entry::Path;
        }
    }
}
