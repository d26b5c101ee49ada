#pragma once

#include <cstdint>

#include "engine/device/reader_writer_lock.h"

class CDeviceObject;

// The receivers open through the flat interface: 64 slots, slot s addressed by handle 1024 + s.
// Every function that takes a handle holds the table shared for its whole duration; opening and
// closing hold it exclusive only while the open count or a slot changes.
class DeviceHandleTable {
public:
    static constexpr uint32_t kSlotCount = 64;
    static constexpr uint32_t kFirstHandle = 1024;

    explicit DeviceHandleTable(ReaderWriterLock& lock) : m_lock(lock) {}
    DeviceHandleTable(const DeviceHandleTable&) = delete;
    DeviceHandleTable& operator=(const DeviceHandleTable&) = delete;

    static bool IsInRange(uint32_t handle) { return handle - kFirstHandle < kSlotCount; }

    // Counts one more receiver as open or being opened; false when 64 are counted already.
    bool Reserve();
    // Gives back the count of a receiver whose open failed.
    void Unreserve();
    // Stores the object in the lowest free slot and returns its handle; false when none is free.
    bool Insert(CDeviceObject* object, uint32_t& handle);
    // Takes the object of an open handle out of its slot and gives its count back; null when
    // the handle is not open. Waits until no function holds the table shared.
    CDeviceObject* Remove(uint32_t handle);

    // Holds the table shared for its lifetime, so that an object it finds is not destroyed
    // before it ends. On a thread that runs a receiver's callback it does not queue behind a
    // waiting writer: a thread holding the table shared may be joining that very thread, and
    // the writer waits for that holder, so queueing there would deadlock all three.
    class SharedHold {
    public:
        explicit SharedHold(DeviceHandleTable& table);
        ~SharedHold();
        SharedHold(const SharedHold&) = delete;
        SharedHold& operator=(const SharedHold&) = delete;

        // The object behind an open handle, or null.
        CDeviceObject* Find(uint32_t handle) const;

    private:
        DeviceHandleTable& m_table;
    };

private:
    class ExclusiveHold;

    ReaderWriterLock& m_lock;
    CDeviceObject* m_slots[kSlotCount] = {};
    int32_t m_openCount = 0; // open or being opened
};

// The process's table, over the lock built with the library's static objects.
DeviceHandleTable& TheDeviceHandleTable();
