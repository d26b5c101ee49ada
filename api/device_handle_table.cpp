/*
 * Reaches the receiver table through the library's one static object.
 */
#include "api/device_handle_table.h"

#include "api/library_statics.h"

DeviceHandleTable& TheDeviceHandleTable() {
    return TheLibraryStatics().DeviceTable;
}
