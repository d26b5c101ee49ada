/*
 * Looks up a rounded rate and returns 100 MHz over its divisor: 416667 gives 100000000 / 240,
 * about 416666.67. Other rates come back unchanged.
 */
#include "engine/device/exact_sample_rate.h"

namespace {

struct RoundedRate {
    uint32_t Rounded;
    double Divisor;
};

constexpr RoundedRate kRoundedRates[] = {
    {416667, 240.0}, {833333, 120.0}, {1666667, 60.0}, {3333333, 30.0},
    {8333333, 12.0}, {16666667, 6.0}, {33333333, 3.0},
};

} // namespace

double ExactSampleRate(uint32_t rate) {
    for (const RoundedRate& entry : kRoundedRates) {
        if (entry.Rounded == rate) {
            return 100000000.0 / entry.Divisor;
        }
    }
    return rate;
}
