// The module that holds the library's code, and so its resources: the shared library when the
// engine is linked into one, the program when it is linked into an executable.
#pragma once

#include <windows.h>

// Process attach keeps the library's handle here; before that (or in a program that links the
// engine directly) the module is found from this code's own address.
void KeepLibraryModule(HMODULE module);
HMODULE LibraryModule();
