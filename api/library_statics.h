#pragma once

#include "api/device_handle_table.h"
#include "cohset/device_set_handle_table.h"
#include "engine/device/reader_writer_lock.h"

// The library's process-wide objects that need construction. They are members of one object,
// so that the order in which they are built (member order: the receiver table's lock, then the
// coherent-set table's lock) and destroyed (the reverse) is fixed here rather than by the order
// in which files are linked; that object is built before every other dynamic initialiser of
// the library and before process attach. The DSP library's dB constant is a compile-time
// constant; its FFT table cache is a static object of the DSP library, built right after this
// one and torn down before it.
struct LibraryStatics {
    ReaderWriterLock DeviceTableLock;    // guards DeviceTable
    ReaderWriterLock DeviceSetTableLock; // guards DeviceSetTable
    // Plain slots over those locks: nothing to build or tear down.
    DeviceHandleTable DeviceTable{DeviceTableLock};
    DeviceSetHandleTable DeviceSetTable{DeviceSetTableLock};
};

LibraryStatics& TheLibraryStatics();
