/*
 * FFT blocks come from a replaceable allocator, whose results must suit std::free.
 */
#include "dsp/fft_heap.h"

#include <cstdlib>

FftAllocateFunction FftAllocate = [](std::size_t bytes) { return std::malloc(bytes); };

void FftFree(void* block) {
    std::free(block);
}
