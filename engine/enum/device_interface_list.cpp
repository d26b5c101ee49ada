#include "engine/enum/device_interface_list.h"

#include <vector>

const GUID K317InterfaceClass = {
    0xC2B898CD, 0x5376, 0x4560, {0x99, 0xE7, 0x75, 0xE6, 0x0B, 0xEC, 0x19, 0x06}};

DeviceInterfaceList::DeviceInterfaceList()
    : m_set(SetupDiGetClassDevsA(&K317InterfaceClass, nullptr, nullptr,
                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}

DeviceInterfaceList::~DeviceInterfaceList() {
    if (IsValid()) {
        SetupDiDestroyDeviceInfoList(m_set);
    }
}

DeviceInterfaceList::Entry DeviceInterfaceList::Read(DWORD index, std::string& path) const {
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(m_set, nullptr, &K317InterfaceClass, index, &data)) {
        return Entry::End;
    }
    // The first call only asks for the size; anything but "buffer too small" means no path.
    DWORD required = 0;
    if (SetupDiGetDeviceInterfaceDetailA(m_set, &data, nullptr, 0, &required, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return Entry::Skip;
    }
    // One spare zero byte keeps the path terminated whatever the system writes. The size field
    // takes the native size of the record's fixed part (5 bytes in the packed 32-bit layout).
    std::vector<unsigned char> buffer(required + 1, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(m_set, &data, detail, required, nullptr, nullptr)) {
        return Entry::Skip;
    }
    path = detail->DevicePath;
    return Entry::Path;
}
