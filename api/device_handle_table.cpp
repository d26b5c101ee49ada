#include "api/device_handle_table.h"

#include "api/library_statics.h"
#include "engine/device/callback_scope.h"

class DeviceHandleTable::ExclusiveHold {
public:
    explicit ExclusiveHold(ReaderWriterLock& lock) : m_lock(lock) { m_lock.AcquireExclusive(); }
    ~ExclusiveHold() { m_lock.ReleaseExclusive(); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    ReaderWriterLock& m_lock;
};

bool DeviceHandleTable::Reserve() {
    ExclusiveHold hold(m_lock);
    if (m_openCount >= static_cast<int32_t>(kSlotCount)) {
        return false;
    }
    ++m_openCount;
    return true;
}

void DeviceHandleTable::Unreserve() {
    ExclusiveHold hold(m_lock);
    --m_openCount;
}

bool DeviceHandleTable::Insert(CDeviceObject* object, uint32_t& handle) {
    ExclusiveHold hold(m_lock);
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if (m_slots[slot] == nullptr) {
            m_slots[slot] = object;
            handle = kFirstHandle + slot;
            return true;
        }
    }
    return false;
}

CDeviceObject* DeviceHandleTable::Remove(uint32_t handle) {
    if (!IsInRange(handle)) {
        return nullptr;
    }
    ExclusiveHold hold(m_lock);
    CDeviceObject*& slot = m_slots[handle - kFirstHandle];
    CDeviceObject* object = slot;
    if (object != nullptr) {
        slot = nullptr;
        --m_openCount;
    }
    return object;
}

DeviceHandleTable::SharedHold::SharedHold(DeviceHandleTable& table) : m_table(table) {
    if (CallbackScope::IsRunningAnyCallback()) {
        m_table.m_lock.AcquireSharedAheadOfWriters();
    } else {
        m_table.m_lock.AcquireShared();
    }
}

DeviceHandleTable::SharedHold::~SharedHold() {
    m_table.m_lock.ReleaseShared();
}

CDeviceObject* DeviceHandleTable::SharedHold::Find(uint32_t handle) const {
    return IsInRange(handle) ? m_table.m_slots[handle - kFirstHandle] : nullptr;
}

DeviceHandleTable& TheDeviceHandleTable() {
    return TheLibraryStatics().DeviceTable;
}
