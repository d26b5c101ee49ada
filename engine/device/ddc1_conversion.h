#pragma once

#include <cstdint>

// Converts a DDC1 block of interleaved I/Q integers (16 or 32 bits per component) into complex
// floats with integer full scale at 1.0: one multiply by 2^-15 or 2^-31 per component.
void ConvertDDC1Block(const void* raw, uint32_t sampleCount, uint32_t bitsPerSample, float* out);
