/*
 * Copies elements of 16, 32 or 64 bits from the end of a range to its start, through one shared
 * template.
 */
#include "dsp/copy_backward.h"

#include <cstdint>
#include <cstring>

namespace {

template <typename Element>
void CopyElementsBackward(void* destination, const void* source, size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    // Testing before the decrement lets the unsigned index stop at 0: a count of 3 copies elements
    // 2, 1, 0.
    for (size_t i = count; i-- > 0;) {
        Element element;
        // Going through a local with memcpy allows unaligned addresses and ranges that overlap by
        // part of an element.
        std::memcpy(&element, from + i * sizeof(Element), sizeof(Element));
        std::memcpy(to + i * sizeof(Element), &element, sizeof(Element));
    }
}

} // namespace

void CopyBackward16(void* destination, const void* source, size_t count) {
    CopyElementsBackward<uint16_t>(destination, source, count);
}

void CopyBackward32(void* destination, const void* source, size_t count) {
    CopyElementsBackward<uint32_t>(destination, source, count);
}

void CopyBackward64(void* destination, const void* source, size_t count) {
    CopyElementsBackward<uint64_t>(destination, source, count);
}
