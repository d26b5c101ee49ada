// Bounded path building for the decoder bridge: a path that would not fit fails instead of being
// cut short into another path.
#pragma once

#include <cstddef>
#include <cstring>

namespace drm {

// Appends tail when the result fits in capacity bytes with its terminator; false otherwise.
inline bool AppendBounded(char* buffer, size_t capacity, const char* tail) {
    const size_t length = strnlen(buffer, capacity);
    const size_t extra = std::strlen(tail);
    if (length + extra >= capacity) {
        return false;
    }
    std::memcpy(buffer + length, tail, extra + 1);
    return true;
}

template <size_t N>
bool AppendBounded(char (&buffer)[N], const char* tail) {
    return AppendBounded(buffer, N, tail);
}

inline bool EndsWithBackslash(const char* path) {
    const size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == '\\';
}

} // namespace drm
