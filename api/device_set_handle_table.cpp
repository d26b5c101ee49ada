/*
 * Reaches the coherent-set table through the library's one static object.
 */
#include "cohset/device_set_handle_table.h"

#include "api/library_statics.h"

DeviceSetHandleTable& TheDeviceSetHandleTable() {
    return TheLibraryStatics().DeviceSetTable;
}
