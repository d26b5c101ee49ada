#pragma once

#include "engine/device/handle_slots.h"

class CDeviceObject;

// The receivers open through the flat interface: 64 slots, slot s addressed by handle 1024 + s.
class DeviceHandleTable : public THandleSlots<CDeviceObject, 64, 1024> {
public:
    using THandleSlots::THandleSlots;

    // Holds the table shared for its lifetime, so that an object it finds is not destroyed
    // before it ends; on a thread that runs a receiver's callback it does not queue behind a
    // waiting writer (see SharedHold).
    class SharedHold {
    public:
        explicit SharedHold(DeviceHandleTable& table) : m_table(table), m_hold(table.Lock()) {}

        // The object behind an open handle, or null.
        CDeviceObject* Find(uint32_t handle) const { return m_table.Find(handle); }

    private:
        DeviceHandleTable& m_table;
        ::SharedHold m_hold;
    };
};

// The process's table, over the lock built with the library's static objects.
DeviceHandleTable& TheDeviceHandleTable();
