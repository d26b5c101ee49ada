#pragma once

#include <cstdint>

#include "engine/device/lock_holds.h"

// The slots of a flat interface's handle table: `Count` objects, slot s addressed by handle
// `FirstHandle` + s, and the count of objects open or being opened. Every function that takes a
// handle holds the table's lock shared for its whole duration; opening and closing hold it
// exclusive only while the open count or a slot changes.
template <class Object, uint32_t Count, uint32_t FirstHandle>
class THandleSlots {
public:
    static constexpr uint32_t kSlotCount = Count;
    static constexpr uint32_t kFirstHandle = FirstHandle;

    explicit THandleSlots(ReaderWriterLock& lock) : m_lock(lock) {}
    THandleSlots(const THandleSlots&) = delete;
    THandleSlots& operator=(const THandleSlots&) = delete;

    static bool IsInRange(uint32_t handle) { return handle - kFirstHandle < kSlotCount; }

    // Counts one more object as open or being opened; false when every slot is counted already.
    bool Reserve() {
        ExclusiveHold hold(m_lock);
        if (m_openCount >= static_cast<int32_t>(kSlotCount)) {
            return false;
        }
        ++m_openCount;
        return true;
    }

    // Gives back the count of an object whose open failed.
    void Unreserve() {
        ExclusiveHold hold(m_lock);
        --m_openCount;
    }

    // Stores the object in the lowest free slot and returns its handle; false when none is free.
    bool Insert(Object* object, uint32_t& handle) {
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

    // Takes the object of an open handle out of its slot and gives its count back; null when
    // the handle is not open. Waits until no function holds the table shared.
    Object* Remove(uint32_t handle) {
        if (!IsInRange(handle)) {
            return nullptr;
        }
        ExclusiveHold hold(m_lock);
        Object*& slot = m_slots[handle - kFirstHandle];
        Object* object = slot;
        if (object != nullptr) {
            slot = nullptr;
            --m_openCount;
        }
        return object;
    }

    // The object behind an open handle, or null; the caller holds the table shared.
    Object* Find(uint32_t handle) const {
        return IsInRange(handle) ? m_slots[handle - kFirstHandle] : nullptr;
    }

    ReaderWriterLock& Lock() const { return m_lock; }

private:
    ReaderWriterLock& m_lock;
    Object* m_slots[Count] = {};
    int32_t m_openCount = 0;
};
