#pragma once

#include <cstdint>

// One period of e^{-j2 pi (k+1)/R} for k = 0..R-1, R the DDC2 sample rate: the demodulator's
// complex mixer reads it by index. Stored as interleaved (cos, -sin) floats in committed pages;
// built by each start of DDC1 and released by its stop.
class DDC2MixerTable {
public:
    DDC2MixerTable() = default;
    ~DDC2MixerTable() { Release(); }
    DDC2MixerTable(const DDC2MixerTable&) = delete;
    DDC2MixerTable& operator=(const DDC2MixerTable&) = delete;

    // Replaces the table by one for `rate` entries; false (table empty) when out of memory.
    bool Build(uint32_t rate);
    void Release();

    // 2 x Size() floats, NULL while no table is built.
    const float* Entries() const { return m_entries; }
    uint32_t Size() const { return m_size; }

private:
    float* m_entries = nullptr;
    uint32_t m_size = 0;
};
