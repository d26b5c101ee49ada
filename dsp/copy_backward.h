// Element copies from the last element to the first, so that moving a range to a higher
// address inside one buffer is safe. A count of 0 copies nothing.
#pragma once

#include <cstddef>

void CopyBackward16(void* destination, const void* source, size_t count);
void CopyBackward32(void* destination, const void* source, size_t count);
// 64-bit elements; each is read whole before it is written.
void CopyBackward64(void* destination, const void* source, size_t count);
