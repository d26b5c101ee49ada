#include "engine/device/ddc1_conversion.h"

#include "dsp/sample_converters.h"

// The DSP library's pair converters, chosen for the processor at load: x 2^-15 or x 2^-31.
void ConvertDDC1Block(const void* raw, uint32_t sampleCount, uint32_t bitsPerSample, float* out) {
    const SampleConverterIndex converter =
        bitsPerSample == 16 ? kConvertS16x2ToF32x2 : kConvertS32x2ToF32x2;
    SampleConverterTable[converter](out, raw, sampleCount);
}
