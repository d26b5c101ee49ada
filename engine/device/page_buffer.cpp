/*
 * Owns at most one VirtualAlloc region, releasing the old one before asking for the next.
 */
#include "engine/device/page_buffer.h"

#include <windows.h>

bool PageBuffer::Allocate(size_t bytes) {
    Free();
    if (bytes == 0) {
        return false;
    }
    m_data = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (m_data == nullptr) {
        return false;
    }
    m_bytes = bytes;
    return true;
}

void PageBuffer::Free() {
    if (m_data != nullptr) {
        // MEM_RELEASE requires size 0 and frees the whole reservation.
        VirtualFree(m_data, 0, MEM_RELEASE);
        m_data = nullptr;
        m_bytes = 0;
    }
}
