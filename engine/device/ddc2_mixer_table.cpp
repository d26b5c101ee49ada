/*
 * Fills a page buffer with one clockwise turn of a unit phasor, one entry per sample of the given
 * rate.
 */
#include "engine/device/ddc2_mixer_table.h"

#include <cmath>

bool DDC2MixerTable::Build(uint32_t rate) {
    if (!m_pages.Allocate(size_t{rate} * kEntryBytes)) {
        return false;
    }
    float* entries = m_pages.Floats();
    // The angle is accumulated entry by entry, starting one step in.
    const double step = 6.283185307179586 / rate;
    // For a rate of 4 the angles are 90, 180, 270 and 360 degrees.
    double angle = step;
    for (uint32_t k = 0; k < rate; ++k) {
        entries[2 * k] = static_cast<float>(std::cos(angle));
        entries[2 * k + 1] = static_cast<float>(-std::sin(angle));
        angle += step;
    }
    return true;
}

void DDC2MixerTable::Release() {
    m_pages.Free();
}
