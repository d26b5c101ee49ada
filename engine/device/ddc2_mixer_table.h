#pragma once

#include <cstdint>

#include "engine/device/page_buffer.h"

// One period of e^{-j2 pi (k+1)/R} for k = 0..R-1, R the DDC2 sample rate: the demodulator's
// complex mixer reads it by index. Stored as interleaved (cos, -sin) floats in committed pages;
// built by each start of DDC1 and released by its stop.
class DDC2MixerTable {
public:
    // Replaces the table by one for `rate` entries; false (table empty) when out of memory.
    bool Build(uint32_t rate);
    void Release();

    // 2 x Size() floats, NULL while no table is built.
    const float* Entries() const { return m_pages.Floats(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_pages.Bytes() / kEntryBytes); }

private:
    static constexpr size_t kEntryBytes = 2 * sizeof(float);
    PageBuffer m_pages;
};
