// Lookup tables and constants shared by the spectrum kernels.
#pragma once

#include <cstddef>

inline constexpr size_t kLog2TableSize = 513;

// Log2Table[i] = log2(1 + i/512), i = 0..512; filled once by BuildDspTables at library load.
extern float Log2Table[kLog2TableSize];

// 10*log10(2): turns a base-2 logarithm of a power into decibels. Evaluated in extended
// precision as 10 / log2(10), rounded once to single precision.
inline constexpr float Log2DbScale =
    static_cast<float>(10.0L / 3.321928094887362347870319429489390175864831393L);

// Fills Log2Table, each entry computed in extended precision and rounded once to float.
void BuildDspTables();
