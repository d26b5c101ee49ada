// Whether a block carries a tone: its power at the tone's frequency against the power 250 Hz to
// either side, as a single-bin discrete Fourier transform of the Hann-windowed block measures
// them. The window keeps a strong carrier near by from leaking into the bins beside the tone.
#pragma once

#include <cmath>
#include <cstddef>

namespace tone_power {

// Power of n samples at `frequency`: complex when `complex` (I, Q pairs), else real.
inline double PowerAt(const float* x, size_t n, bool complex, double frequency, double rate) {
    double re = 0, im = 0;
    for (size_t k = 0; k < n; ++k) {
        const double angle = -2 * M_PI * frequency * static_cast<double>(k) / rate;
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / n);
        const double xi = window * (complex ? x[2 * k] : x[k]);
        const double xq = window * (complex ? x[2 * k + 1] : 0);
        re += xi * std::cos(angle) - xq * std::sin(angle);
        im += xi * std::sin(angle) + xq * std::cos(angle);
    }
    return re * re + im * im;
}

// The tone at `tone` stands 30 dB above the spectrum 250 Hz to either side of it.
inline bool ToneAt(const float* x, size_t n, bool complex, double tone, double rate) {
    const double at = PowerAt(x, n, complex, tone, rate);
    return at > 0 && at > 1000 * PowerAt(x, n, complex, tone - 250, rate) &&
           at > 1000 * PowerAt(x, n, complex, tone + 250, rate);
}

} // namespace tone_power
