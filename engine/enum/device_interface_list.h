#pragma once

#include <setupapi.h>

#include <string>

// The present device interfaces of the receiver's interface class, walked by index. Owns the
// system's device-information set for its lifetime.
class DeviceInterfaceList {
public:
    enum class Entry {
        Path, // the path of this index was read
        Skip, // this index has no readable path
        End,  // no interface at this index or beyond
    };

    DeviceInterfaceList();
    ~DeviceInterfaceList();
    DeviceInterfaceList(const DeviceInterfaceList&) = delete;
    DeviceInterfaceList& operator=(const DeviceInterfaceList&) = delete;

    // False when the system gave no set (its error is the last error).
    bool IsValid() const { return m_set != INVALID_HANDLE_VALUE; }

    // Reads the path of interface `index` into `path`.
    Entry Read(DWORD index, std::string& path) const;

private:
    HDEVINFO m_set;
};

// The receiver's device interface class {C2B898CD-5376-4560-99E7-75E60BEC1906}.
extern const GUID K317InterfaceClass;
