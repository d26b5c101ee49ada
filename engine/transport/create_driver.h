// Creation of a receiver's transport, and the driver interface version check.
#pragma once

#include "engine/transport/driver.h"

#include <cstdint>

// A transport for `owner`: the simulated receiver when devicePath is NULL, else the receiver
// behind that device interface path, opened and checked (driver interface version, connection
// type) and then opened as a transport. NULL with the last error set on failure: 14 no memory,
// 2001 a driver of another interface version, 1200 an unknown connection type, or the error of
// opening the path or of a request.
CDriver* CreateDriver(CDriverOwner* owner, const char* devicePath);

// True for the one driver interface version this library works with; any other version shows
// the user a warning and gives false.
bool CheckDriverVersion(uint32_t version);
