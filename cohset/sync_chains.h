#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/device/device.h"
#include "include/K317API.h"

// One receiver under discovery's test: open and powered, with its record and its place in the
// chain of receivers that saw the same firing (indices into the list, -1 for none).
struct SyncTestEntry {
    std::unique_ptr<CDevice> Device;
    DeviceInfo Info;
    int Next = -1;
    int Prev = -1;
};

// Arms the line on every entry, then lets the first untested entry fire it and chains the
// untested entries that saw the trigger behind it, until every entry has been tried. Arming and
// firing are never undone: an entry that saw nothing stays armed for the next firing.
void FindSyncChains(std::vector<SyncTestEntry>& entries);

// The sets found: the chains of two or more entries, in list order of their heads, each in
// chain order.
std::vector<std::vector<DeviceInfo>> CollectSyncChains(const std::vector<SyncTestEntry>& entries);
