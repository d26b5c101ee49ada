#include "cohset/sync_chains.h"

#include <new>

#include "include/K317Protocol.h"

namespace {

// The pause between firing the line and asking who saw it.
constexpr DWORD kTriggerSettleMs = 5;

// Asks receivers whether they have seen a trigger since they were armed: the sync state word
// is 0 then. The request goes straight to the receiver's device handle, overlapped, so that it
// suits a handle opened either way.
class SyncStateReader {
public:
    SyncStateReader() : m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~SyncStateReader() {
        if (m_event != nullptr) {
            CloseHandle(m_event);
        }
    }
    SyncStateReader(const SyncStateReader&) = delete;
    SyncStateReader& operator=(const SyncStateReader&) = delete;

    // A request that fails counts as not seen.
    bool HasSeenTrigger(HANDLE device) const {
        if (device == nullptr || m_event == nullptr) {
            return false;
        }
        uint32_t state = 1;
        DWORD bytes = 0;
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_event;
        ResetEvent(m_event);
        bool done = DeviceIoControl(device, IoctlGetSyncState, nullptr, 0, &state, sizeof(state),
                                    &bytes, &overlapped) != FALSE;
        if (!done && GetLastError() == ERROR_IO_PENDING) {
            done = GetOverlappedResult(device, &overlapped, &bytes, TRUE) != FALSE;
        }
        return done && bytes == sizeof(state) && state == 0;
    }

private:
    HANDLE m_event;
};

// Puts `entry` behind `tail`; it becomes the chain's tail.
void Link(std::vector<SyncTestEntry>& entries, int tail, int entry) {
    entries[tail].Next = entry;
    entries[entry].Prev = tail;
}

} // namespace

void FindSyncChains(std::vector<SyncTestEntry>& entries) {
    const SyncStateReader reader;
    for (SyncTestEntry& entry : entries) {
        entry.Device->ArmSync();
        reader.HasSeenTrigger(entry.Device->GetDriverHandle()); // follows the arming only
    }
    std::vector<bool> tested;
    try {
        tested.assign(entries.size(), false);
    } catch (const std::bad_alloc&) {
        return; // no set is found
    }
    const int count = static_cast<int>(entries.size());
    for (int firing = 0; firing < count; ++firing) {
        if (tested[firing]) {
            continue;
        }
        entries[firing].Device->FireSync();
        Sleep(kTriggerSettleMs);
        int tail = firing;
        // Entries before the firing one may still be untested: one that fired unseen, and saw
        // nothing itself, joins a later chain.
        for (int entry = 0; entry < count; ++entry) {
            if (tested[entry] || !reader.HasSeenTrigger(entries[entry].Device->GetDriverHandle())) {
                continue;
            }
            tested[firing] = true;
            if (entry != firing) {
                tested[entry] = true;
                Link(entries, tail, entry);
                tail = entry;
            }
        }
    }
}

std::vector<std::vector<DeviceInfo>> CollectSyncChains(const std::vector<SyncTestEntry>& entries) {
    std::vector<std::vector<DeviceInfo>> sets;
    for (const SyncTestEntry& head : entries) {
        if (head.Prev != -1 || head.Next == -1) {
            continue;
        }
        std::vector<DeviceInfo>& members = sets.emplace_back();
        for (const SyncTestEntry* entry = &head;; entry = &entries[entry->Next]) {
            members.push_back(entry->Info);
            if (entry->Next == -1) {
                break;
            }
        }
    }
    return sets;
}
