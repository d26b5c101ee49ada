// Heap of the FFT tables and spectrum objects.
#pragma once

#include <cstddef>

// Every block of the FFT module comes from the runtime heap through this pointer (malloc by
// default) and goes back through FftFree; tests replace it to count or refuse allocations.
using FftAllocateFunction = void* (*)(std::size_t bytes);
extern FftAllocateFunction FftAllocate;

void FftFree(void* block);
