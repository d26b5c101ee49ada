// One period of a sine at 48,000 samples per second, for shifting 48 kHz signals by whole
// multiples of 1 Hz with an integer phase index.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSineTable48kSize = 48000;

// Entry i = sin(2 pi i / 48000). Written once at library load by FillSineTable48k, then only read.
extern float SineTable48k[kSineTable48kSize];

void FillSineTable48k();
