#include "engine/demod/sine_table_48k.h"

#include <cmath>

float SineTable48k[kSineTable48kSize];

void FillSineTable48k() {
    for (uint32_t i = 0; i < kSineTable48kSize; ++i) {
        // 2 pi i / 48000 as (i + i) x pi / 48000, the angle rounded the same way for every i.
        const double angle = static_cast<double>(i + i) * 3.141592653589793 * 2.0833333333333333e-5;
        SineTable48k[i] = static_cast<float>(std::sin(angle));
    }
}
