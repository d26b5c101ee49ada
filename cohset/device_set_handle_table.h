#pragma once

#include <cstdint>

#include "engine/device/reader_writer_lock.h"

class CDeviceSetObject;

// The coherent sets open through the flat set interface: 32 slots, slot s addressed by handle
// 2048 + s. Every function that takes a handle holds the table shared for its whole duration;
// opening and closing hold it exclusive only while the open count or a slot changes.
class DeviceSetHandleTable {
public:
    static constexpr uint32_t kSlotCount = 32;
    static constexpr uint32_t kFirstHandle = 2048;

    DeviceSetHandleTable() = default;
    DeviceSetHandleTable(const DeviceSetHandleTable&) = delete;
    DeviceSetHandleTable& operator=(const DeviceSetHandleTable&) = delete;

    static bool IsInRange(uint32_t handle) { return handle - kFirstHandle < kSlotCount; }

    // Counts one more set as open or being opened; false when 32 are counted already.
    bool Reserve();
    // Gives back the count of a set whose open failed.
    void Unreserve();
    // Stores the object in the lowest free slot and returns its handle; false when none is free.
    bool Insert(CDeviceSetObject* object, uint32_t& handle);
    // Takes the object of an open handle out of its slot and gives its count back; null when
    // the handle is not open. Waits until no function holds the table shared.
    CDeviceSetObject* Remove(uint32_t handle);
    // The object behind an open handle, or null; the caller holds the table shared.
    CDeviceSetObject* Find(uint32_t handle) const;

    ReaderWriterLock& Lock() { return m_lock; }

private:
    ReaderWriterLock m_lock;
    CDeviceSetObject* m_slots[kSlotCount] = {};
    int32_t m_openCount = 0; // open or being opened
};

// The process's table, built with the library's static objects.
DeviceSetHandleTable& TheDeviceSetHandleTable();
