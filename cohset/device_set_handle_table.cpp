#include "cohset/device_set_handle_table.h"

namespace {
// With the library's other static objects, ahead of every initialiser without a priority; the
// lock first, since the table refers to it.
ReaderWriterLock g_deviceSetTableLock __attribute__((init_priority(200)));
DeviceSetHandleTable g_deviceSetTable __attribute__((init_priority(200))) (g_deviceSetTableLock);
} // namespace

DeviceSetHandleTable& TheDeviceSetHandleTable() {
    return g_deviceSetTable;
}
