// The I/O manager's side of user-mode device I/O on a device interface.
#pragma once

#include "io_boundary.h"

#include <memory>

namespace k317kernel {

class Node;

// What a device interface of `node` answers to CreateFileA, DeviceIoControl, CancelIo and
// CloseHandle: create, device-control, cancel, cleanup and close IRPs sent down its stack.
std::shared_ptr<boundary::Device> makeInterfaceDevice(std::shared_ptr<Node> node);

} // namespace k317kernel
