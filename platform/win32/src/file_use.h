// What keeps a file from being deleted on the real platform: an open that does not share
// delete access, or a running process started from it.
#pragma once

#include <sys/types.h>

namespace k317w32 {

bool openWithoutDeleteSharing(dev_t device, ino_t inode); // files.cpp
bool imageOfRunningProcess(dev_t device, ino_t inode);    // processes.cpp

} // namespace k317w32
