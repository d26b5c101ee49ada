#include "engine/transport/create_driver.h"

#include "engine/transport/driver_demo.h"
#include "engine/transport/driver_usb.h"
#include "include/K317Protocol.h"

#include <new>

namespace {

CDriver* Failed(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// One request with an output only, sent overlapped on the device handle and waited for.
DWORD SendRequest(HANDLE device, HANDLE event, DWORD code, void* output, DWORD size) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD bytes = 0;
    if (DeviceIoControl(device, code, nullptr, 0, output, size, &bytes, &overlapped))
        return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return error;
    return GetOverlappedResult(device, &overlapped, &bytes, TRUE) ? ERROR_SUCCESS : GetLastError();
}

// Opens the device path and checks the driver behind it: its interface version, then the
// connection type. The handle on success, else NULL with the last error set; the request
// event is closed either way.
HANDLE OpenCheckedDevice(const char* path, uint8_t* interfaceByte) {
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        DWORD error = GetLastError();
        CloseHandle(device);
        SetLastError(error);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    uint32_t version = 0;
    if (SendRequest(device, event, IoctlGetDriverVersion, &version, sizeof version))
        version = 0; // a driver that cannot say counts as a mismatch
    if (!CheckDriverVersion(version))
        error = ERROR_BAD_DRIVER;
    else if ((error = SendRequest(device, event, IoctlGetInterface, interfaceByte, 1)) ==
                 ERROR_SUCCESS &&
             *interfaceByte > 1)
        error = ERROR_BAD_DEVICE;
    CloseHandle(event);
    if (error != ERROR_SUCCESS) {
        CloseHandle(device);
        SetLastError(error);
        return nullptr;
    }
    return device;
}

} // namespace

bool CheckDriverVersion(uint32_t version) {
    if (version == K317DriverInterfaceVersion)
        return true;
    MessageBoxA(nullptr,
                "Mismatched K317 device driver detected.\n"
                "Please be sure both driver and API are from the same release.",
                "K317API", MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_TOPMOST);
    return false;
}

CDriver* CreateDriver(CDriverOwner* owner, const char* devicePath) {
    CDriver* transport = nullptr;
    if (!devicePath) {
        transport = new (std::nothrow) CDriverDemo(owner);
        if (!transport)
            return Failed(ERROR_OUTOFMEMORY);
    } else {
        uint8_t interfaceByte = 0;
        HANDLE device = OpenCheckedDevice(devicePath, &interfaceByte);
        if (!device)
            return nullptr;
        transport = new (std::nothrow) CDriverUsb(owner, device, devicePath);
        if (!transport) {
            CloseHandle(device);
            return Failed(ERROR_OUTOFMEMORY);
        }
    }
    if (DWORD error = transport->Open()) {
        delete transport;
        return Failed(error);
    }
    return transport;
}
