// The module that holds the library's code, and so its resources: the shared library when the
// engine is linked into one, the program when it is linked into an executable.
#pragma once

#include <windows.h>

HMODULE LibraryModule();
