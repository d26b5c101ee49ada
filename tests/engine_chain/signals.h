// Test signals for the receive chain: complex and real tones as interleaved floats.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace chain_test {

// n complex samples of a * e^{j(2 pi f t + phase)} at rate fs.
inline std::vector<float> ComplexTone(uint32_t n, double f, double fs, double a = 1.0,
                                      double phase = 0.0) {
    std::vector<float> x(2 * size_t{n});
    for (uint32_t k = 0; k < n; ++k) {
        const double angle = 2.0 * M_PI * f * k / fs + phase;
        x[2 * k] = static_cast<float>(a * std::cos(angle));
        x[2 * k + 1] = static_cast<float>(a * std::sin(angle));
    }
    return x;
}

inline std::vector<float> RealTone(uint32_t n, double f, double fs, double a = 1.0) {
    std::vector<float> x(n);
    for (uint32_t k = 0; k < n; ++k) {
        x[k] = static_cast<float>(a * std::sin(2.0 * M_PI * f * k / fs));
    }
    return x;
}

// Magnitude of complex sample k of an interleaved block.
inline double Magnitude(const float* x, size_t k) {
    return std::hypot(double{x[2 * k]}, double{x[2 * k + 1]});
}

// RMS of the values from `from` to the end.
inline double Rms(const std::vector<float>& x, size_t from = 0) {
    double s = 0.0;
    for (size_t k = from; k < x.size(); ++k) {
        s += double{x[k]} * x[k];
    }
    return x.size() > from ? std::sqrt(s / (x.size() - from)) : 0.0;
}

// Frequency of a real tone from its rising zero crossings, from sample `from` on.
inline double ToneFrequency(const std::vector<float>& x, size_t from, double fs) {
    size_t first = 0, last = 0, crossings = 0;
    for (size_t k = from + 1; k < x.size(); ++k) {
        if (x[k - 1] < 0.0f && x[k] >= 0.0f) {
            if (crossings++ == 0) {
                first = k;
            }
            last = k;
        }
    }
    return crossings > 1 ? (crossings - 1) * fs / static_cast<double>(last - first) : 0.0;
}

} // namespace chain_test
