#include "cohset/device_set_handle_table.h"

#include "cohset/lock_holds.h"

bool DeviceSetHandleTable::Reserve() {
    ExclusiveHold hold(m_lock);
    if (m_openCount >= static_cast<int32_t>(kSlotCount)) {
        return false;
    }
    ++m_openCount;
    return true;
}

void DeviceSetHandleTable::Unreserve() {
    ExclusiveHold hold(m_lock);
    --m_openCount;
}

bool DeviceSetHandleTable::Insert(CDeviceSetObject* object, uint32_t& handle) {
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

CDeviceSetObject* DeviceSetHandleTable::Remove(uint32_t handle) {
    if (!IsInRange(handle)) {
        return nullptr;
    }
    ExclusiveHold hold(m_lock);
    CDeviceSetObject*& slot = m_slots[handle - kFirstHandle];
    CDeviceSetObject* object = slot;
    if (object != nullptr) {
        slot = nullptr;
        --m_openCount;
    }
    return object;
}

CDeviceSetObject* DeviceSetHandleTable::Find(uint32_t handle) const {
    return IsInRange(handle) ? m_slots[handle - kFirstHandle] : nullptr;
}

namespace {
// With the library's other static objects, ahead of every initialiser without a priority.
DeviceSetHandleTable g_deviceSetTable __attribute__((init_priority(200)));
} // namespace

DeviceSetHandleTable& TheDeviceSetHandleTable() {
    return g_deviceSetTable;
}
