// The C runtime's thread start, declared with the rest of the base services.
#pragma once

#include <windows.h>
