// The exported functions that list, open and close receivers.
#include <memory>
#include <new>

#include "api/device_handle_table.h"
#include "api/device_object.h"
#include "engine/device/callback_scope.h"
#include "engine/enum/device_record.h"
#include "engine/enum/enumerator.h"
#include "include/K317API.h"

namespace {

constexpr uint32_t kNoHandle = 0xFFFFFFFF;

uint32_t Failed(DWORD error) {
    SetLastError(error);
    return kNoHandle;
}

// The serial-number argument that opens the first receiver that opens: 0xFFFFFFFF as the
// 32-bit design passes it, or the all-ones pointer of this platform.
bool MeansFirstReceiver(const char* serialNumber) {
    const auto value = reinterpret_cast<uintptr_t>(serialNumber);
    return value == 0xFFFFFFFFu || value == UINTPTR_MAX;
}

// The receivers present. An enumeration that runs out of memory (for its own list, 14, or in
// the system's enumeration, 8) leaves the list empty and says so in its last error.
struct ReceiverList {
    CEnumerator Receivers;
    DWORD Error = GetLastError();
    bool OutOfMemory = Error == ERROR_OUTOFMEMORY || Error == ERROR_NOT_ENOUGH_MEMORY;
};

// Finds the record of the receiver whose serial number matches: 0, 20 when none does, or 14.
DWORD FindBySerialNumber(const char* serialNumber, DeviceInfo& record) {
    ReceiverList list;
    if (list.OutOfMemory) {
        return list.Error;
    }
    for (uint32_t i = 0; i < list.Receivers.GetCount(); ++i) {
        list.Receivers.GetDeviceInfo(i, &record, sizeof(record));
        if (SerialNumberMatches(record, serialNumber)) {
            return ERROR_SUCCESS;
        }
    }
    return ERROR_BAD_UNIT;
}

// Opens the receiver object on the receiver the argument names: 0 or the error.
DWORD OpenReceiver(CDeviceObject& device, const char* serialNumber) {
    if (serialNumber == nullptr) {
        return device.Open(nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    if (MeansFirstReceiver(serialNumber)) {
        return device.Open(K317_FIRST_AVAILABLE_DEVICE) ? ERROR_SUCCESS : GetLastError();
    }
    DeviceInfo record;
    const DWORD error = FindBySerialNumber(serialNumber, record);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    return device.Open(&record) ? ERROR_SUCCESS : GetLastError();
}

std::unique_ptr<CDeviceObject> NewDeviceObject() {
    try {
        return std::make_unique<CDeviceObject>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

extern "C" {

uint32_t WINAPI GetDeviceList(void* Buffer, uint32_t BufferSize) {
    if (Buffer == nullptr && BufferSize != 0) {
        return Failed(ERROR_INVALID_PARAMETER);
    }
    // Lack of memory is reported, not passed off as an empty list.
    ReceiverList list;
    if (list.OutOfMemory) {
        return Failed(list.Error);
    }
    auto* out = static_cast<unsigned char*>(Buffer);
    uint32_t copied = 0;
    while (copied < list.Receivers.GetCount() &&
           BufferSize - copied * sizeof(DeviceInfo) >= sizeof(DeviceInfo)) {
        list.Receivers.GetDeviceInfo(copied, out + copied * sizeof(DeviceInfo), sizeof(DeviceInfo));
        ++copied;
    }
    SetLastError(ERROR_SUCCESS);
    return copied;
}

uint32_t WINAPI OpenDevice(const char* SerialNumber) {
    // A receiver's callback thread may be joined by a thread that holds the table shared:
    // waiting here for the table's exclusive hold could then never end.
    if (CallbackScope::IsRunningAnyCallback()) {
        return Failed(ERROR_BUSY);
    }
    DeviceHandleTable& table = TheDeviceHandleTable();
    if (!table.Reserve()) {
        return Failed(ERROR_TOO_MANY_OPEN_FILES);
    }
    std::unique_ptr<CDeviceObject> device = NewDeviceObject();
    DWORD error = device ? OpenReceiver(*device, SerialNumber) : ERROR_OUTOFMEMORY;
    uint32_t handle = kNoHandle;
    if (error == ERROR_SUCCESS && !table.Insert(device.get(), handle)) {
        error = ERROR_TOO_MANY_OPEN_FILES;
    }
    if (error != ERROR_SUCCESS) {
        device.reset();
        table.Unreserve();
        return Failed(error);
    }
    device.release();
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI CloseDevice(uint32_t hDevice) {
    if (!DeviceHandleTable::IsInRange(hDevice)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // As in OpenDevice; this also keeps a callback from destroying its own receiver.
    if (CallbackScope::IsRunningAnyCallback()) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    std::unique_ptr<CDeviceObject> device(TheDeviceHandleTable().Remove(hDevice));
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    device->SetPower(FALSE);
    device.reset();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
