#pragma once

#include "engine/device/handle_slots.h"

class CDeviceSetObject;

// The coherent sets open through the flat set interface: 32 slots, slot s addressed by handle
// 2048 + s.
using DeviceSetHandleTable = THandleSlots<CDeviceSetObject, 32, 2048>;

// The process's table, built with the library's static objects.
DeviceSetHandleTable& TheDeviceSetHandleTable();
