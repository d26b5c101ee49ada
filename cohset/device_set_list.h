#pragma once

#include "cohset/coh_enumerator.h"
#include "cohset/flat_device_set.h"

namespace FlatDeviceSet {

// The sets that `enumerator` found, in one allocation: the list, its entries, then every
// set's records in set order. Null without memory.
DeviceSetList* MakeDeviceSetList(CCohEnumerator& enumerator);
void FreeDeviceSetListMemory(DeviceSetList* list);

} // namespace FlatDeviceSet
