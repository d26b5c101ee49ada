#pragma once

#include <cstdint>

// The exact rate behind a DDC type's rounded sample rate: the types whose rate is 100 MHz
// divided by 3 x 2^k or 240 carry a fraction that the rounded table value loses.
double ExactSampleRate(uint32_t rate);
