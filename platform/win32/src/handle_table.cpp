// The process-wide handle table: handle values name a slot and its generation, so a closed
// handle stays invalid for a long while even after its slot is reused.
#include "kernel_object.h"
#include "thread_object.h"

#include <k317win32_test.h>

#include <deque>
#include <mutex>
#include <vector>

namespace k317w32 {
namespace {

constexpr uintptr_t kIndexBits = 20;
// Doubles as the mask for the index field. That field holds index + 1, so the table stops at
// 0xFFFFF slots and the highest index, 0xFFFFE, still fits its 20 bits.
constexpr uintptr_t kMaxSlots = (uintptr_t{1} << kIndexBits) - 1;
constexpr uintptr_t kGenerationMask = 0x1FF; // keeps handle values below 2^31

struct Slot {
    ObjectPtr object;
    // Runs from 1 to 511 and skips 0.
    uintptr_t generation = 1;
    bool inherit = false;
};

class HandleTable {
public:
    // Prefers the slot that was freed longest ago and grows the vector only when none is free. A
    // full table returns null before the object's handle count is touched.
    HANDLE insert(ObjectPtr object, bool inherit) {
        std::lock_guard lock(mutex_);
        size_t index;
        if (!free_.empty()) {
            index = free_.front();
            free_.pop_front();
        } else if (slots_.size() < kMaxSlots) {
            index = slots_.size();
            slots_.emplace_back();
        } else {
            return nullptr;
        }
        Slot& slot = slots_[index];
        // Must come before the move, which leaves `object` null.
        object->addHandle();
        slot.object = std::move(object);
        slot.inherit = inherit;
        return encode(index, slot.generation);
    }

    ObjectPtr lookup(HANDLE handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = find(handle);
        return slot ? slot->object : nullptr;
    }

    bool inheritFlag(HANDLE handle, bool* inherit) {
        std::lock_guard lock(mutex_);
        Slot* slot = find(handle);
        if (slot)
            *inherit = slot->inherit;
        return slot != nullptr;
    }

    bool setInherit(HANDLE handle, bool inherit) {
        std::lock_guard lock(mutex_);
        Slot* slot = find(handle);
        if (slot)
            slot->inherit = inherit;
        return slot != nullptr;
    }

    // Takes the object out of its slot; the caller drops it outside the lock, since dropping
    // the last reference may run a destructor that joins a thread or waits for I/O.
    ObjectPtr remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = find(handle);
        if (!slot)
            return nullptr;
        // The move empties slot->object, and find() takes an empty slot for a closed handle.
        ObjectPtr object = std::move(slot->object);
        // Makes the handle just closed stale before the slot can be reused. After 511 the masked
        // value is 0, which becomes 1, so a slot repeats a handle value only after 511 closes.
        slot->generation = (slot->generation + 1) & kGenerationMask;
        if (slot->generation == 0)
            slot->generation = 1;
        free_.push_back(static_cast<size_t>(slot - slots_.data()));
        return object;
    }

    size_t openCount() {
        std::lock_guard lock(mutex_);
        // Each slot is either in use or queued in free_, so the difference is the number of open
        // handles.
        return slots_.size() - free_.size();
    }

private:
    static HANDLE encode(size_t index, uintptr_t generation) {
        // Slot 0 in generation 1 gives (0x100000 | 1) << 2 = 0x400004; after a close and reuse the
        // same slot gives 0x800004. Storing index + 1 keeps the index field from being 0.
        return reinterpret_cast<HANDLE>(((generation << kIndexBits) | (index + 1)) << 2);
    }

    // The caller must hold mutex_ and use the pointer only while holding it, because insert() may
    // grow the vector and move the slots.
    Slot* find(HANDLE handle) {
        auto value = reinterpret_cast<uintptr_t>(handle);
        // Table handles have their two low bits clear and fit in 31 bits. This also turns away the
        // pseudo-handles -1 and -2.
        if (value & 3 || value >> 31)
            return nullptr;
        value >>= 2;
        uintptr_t index = (value & kMaxSlots);
        if (index == 0 || index > slots_.size())
            return nullptr;
        Slot& slot = slots_[index - 1];
        // An empty slot means the handle was closed; a different generation means the slot has
        // since been given to another object.
        if (!slot.object || slot.generation != value >> kIndexBits)
            return nullptr;
        return &slot;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::deque<size_t> free_; // oldest freed slot first, to delay reuse
};

// Never destroyed: static destructors of other libraries may still close handles.
HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

} // namespace

HANDLE insertHandle(ObjectPtr object, bool inherit) {
    HANDLE handle = table().insert(std::move(object), inherit);
    if (!handle)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

ObjectPtr lookupHandle(HANDLE handle) {
    if (handle == currentThreadPseudoHandle())
        return currentThreadObject();
    ObjectPtr object = table().lookup(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

bool handleInherit(HANDLE handle, bool* inherit) {
    if (table().inheritFlag(handle, inherit))
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

bool setHandleInherit(HANDLE handle, DWORD mask, DWORD flags) {
    // Without HANDLE_FLAG_INHERIT in the mask nothing changes, but the handle must still name an
    // open object.
    bool changed = (mask & HANDLE_FLAG_INHERIT)
                       ? table().setInherit(handle, (flags & HANDLE_FLAG_INHERIT) != 0)
                       : table().lookup(handle) != nullptr;
    return changed ? true : fail(ERROR_INVALID_HANDLE, false);
}

bool closeHandleEntry(HANDLE handle) {
    ObjectPtr object = table().remove(handle);
    if (!object)
        return fail(ERROR_INVALID_HANDLE, false);
    // Runs after remove() has released the table lock, because the last release calls
    // onLastHandleClosed, which for a job waits for a process to end. The local reference keeps
    // the object alive through that call.
    object->releaseHandle();
    return true;
}

} // namespace k317w32

size_t k317test::OpenHandleCount() {
    return k317w32::table().openCount();
}
