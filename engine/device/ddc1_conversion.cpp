#include "engine/device/ddc1_conversion.h"

#include <cstddef>

namespace {

template <typename Sample>
void Scale(const Sample* in, size_t componentCount, float factor, float* out) {
    for (size_t i = 0; i < componentCount; ++i) {
        out[i] = static_cast<float>(in[i]) * factor;
    }
}

} // namespace

void ConvertDDC1Block(const void* raw, uint32_t sampleCount, uint32_t bitsPerSample, float* out) {
    const size_t components = size_t{sampleCount} * 2;
    if (bitsPerSample == 16) {
        Scale(static_cast<const int16_t*>(raw), components, 3.0517578125e-05f, out);
    } else {
        Scale(static_cast<const int32_t*>(raw), components, 4.656612873077393e-10f, out);
    }
}
