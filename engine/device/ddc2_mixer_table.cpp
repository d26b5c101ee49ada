#include "engine/device/ddc2_mixer_table.h"

#include <cmath>
#include <windows.h>

bool DDC2MixerTable::Build(uint32_t rate) {
    Release();
    if (rate == 0) {
        return false;
    }
    void* pages = VirtualAlloc(nullptr, size_t{rate} * 2 * sizeof(float), MEM_COMMIT | MEM_RESERVE,
                               PAGE_READWRITE);
    if (pages == nullptr) {
        return false;
    }
    m_entries = static_cast<float*>(pages);
    m_size = rate;
    // The angle is accumulated entry by entry, starting one step in.
    const double step = 6.283185307179586 / rate;
    double angle = step;
    for (uint32_t k = 0; k < rate; ++k) {
        m_entries[2 * k] = static_cast<float>(std::cos(angle));
        m_entries[2 * k + 1] = static_cast<float>(-std::sin(angle));
        angle += step;
    }
    return true;
}

void DDC2MixerTable::Release() {
    if (m_entries != nullptr) {
        VirtualFree(m_entries, 0, MEM_RELEASE);
        m_entries = nullptr;
        m_size = 0;
    }
}
