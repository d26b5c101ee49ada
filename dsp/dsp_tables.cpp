/*
 * Fills the logarithm table behind the dB kernels' fast log2.
 */
#include "dsp/dsp_tables.h"

#include <cmath>

float Log2Table[kLog2TableSize];

void BuildDspTables() {
    const long double ln2 = std::log(2.0L);
    // The last entry, i = 512, is log2(2) = 1.
    for (size_t i = 0; i < kLog2TableSize; ++i) {
        Log2Table[i] =
            static_cast<float>(std::log(1.0L + static_cast<long double>(i) / 512.0L) / ln2);
    }
}
