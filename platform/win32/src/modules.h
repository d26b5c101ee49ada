// Loaded modules: a module handle is the load address of an ELF object (the program or a
// shared library), or of a file loaded as a data module.
#pragma once

#include <windows.h>

#include <string>

namespace k317w32 {

HMODULE moduleContaining(const void* address);
HMODULE mainModule();
// The module's file in POSIX form, or empty for an unknown handle.
std::string modulePath(HMODULE module);

} // namespace k317w32
