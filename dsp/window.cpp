/*
 * Computes symmetric window functions from their closed formulas in long double and rounds each
 * result once to double. MakeWindow checks its arguments, then evaluates only the first half of
 * the window, from the centre outwards, and places each value according to the layout. The whole
 * layout writes each value to both mirrored positions, so its two halves are bit-identical.
 */
#include "dsp/window.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// a0 - a1 cos x + a2 cos 2x - a3 cos 3x + ...
long double CosineSum(long double x, std::initializer_list<long double> coefficients) {
    long double sum = 0;
    int k = 0;
    for (long double a : coefficients) {
        // Coefficients are passed as magnitudes; the parity of k supplies the alternating sign. At
        // the centre x is pi and the terms all add up, which gives 4.64 for the flat-top set.
        const long double term = a * std::cos(k * x);
        sum = (k % 2 == 0) ? sum + term : sum - term;
        ++k;
    }
    return sum;
}

struct WindowParameters {
    long double Alpha;
    long double Sigma;
};

// w(n) of a window of length L >= 2, in extended precision.
long double WindowValue(uint32_t type, long double n, long double L, const WindowParameters& p) {
    // D counts the intervals between samples, so x runs from 0 at the first sample through pi at
    // the centre to 2 pi at the last.
    const long double D = L - 1;
    const long double x = 2 * kPi * n / D;
    switch (type) {
    case WindowRectangular:
        return 1.0L;
    case WindowTriangular:
        // Dividing by L rather than D keeps the ends above zero: length 4 gives 0.25, 0.75, 0.75,
        // 0.25.
        return 1 - std::fabs(2 * n - D) / L;
    case WindowSine:
        return std::sin(kPi * n / D);
    case WindowHamming:
        return CosineSum(x, {0.54L, 0.46L});
    case WindowBlackman:
        return CosineSum(x, {(1 - p.Alpha) / 2, 0.5L, p.Alpha / 2});
    case WindowHann:
        return 0.5L * (1 - std::cos(x));
    case WindowLanczos: {
        const long double t = 2 * n / D - 1;
        // The centre sample of an odd length has t exactly 0, where the quotient would be 0/0; its
        // limit is 1.
        return t == 0 ? 1.0L : std::sin(kPi * t) / (kPi * t);
    }
    case WindowGaussian: {
        // u is the distance from the centre in units of sigma half-widths. With sigma 0.4 the ends
        // have u = 2.5 in magnitude and a value of about 0.044.
        const long double u = (n - D / 2) / (p.Sigma * D / 2);
        return std::exp(-0.5L * u * u);
    }
    case WindowBartlettHann:
        return 0.62L - 0.48L * std::fabs(n / D - 0.5L) - 0.38L * std::cos(x);
    case WindowNuttall:
        return CosineSum(x, {0.355768L, 0.487396L, 0.144232L, 0.012604L});
    case WindowBlackmanHarris:
        return CosineSum(x, {0.35875L, 0.48829L, 0.14128L, 0.01168L});
    case WindowBlackmanNuttall:
        return CosineSum(x, {0.3635819L, 0.4891775L, 0.1365995L, 0.0106411L});
    case WindowFlatTop:
        return CosineSum(x, {1.0L, 1.93L, 1.29L, 0.388L, 0.032L});
    default:
        return 0;
    }
}

} // namespace

uint32_t MakeWindow(uint32_t type, double* destination, const double* parameters, uint32_t length,
                    uint32_t mode) {
    const bool knownMode =
        mode == WindowFirstHalf || mode == WindowFromCentre || mode == WindowWhole;
    if (type >= kWindowTypeCount || length == 0 || !knownMode) {
        return 0;
    }
    // Both elements are read whatever the type, so a non-null array must hold two values.
    const WindowParameters p{parameters ? parameters[0] : kDefaultWindowAlpha,
                             parameters ? parameters[1] : kDefaultWindowSigma};
    const size_t L = length;
    // Rounding up includes the middle sample of an odd length: 5 gives 3, and 4 gives 2.
    const size_t H = (L + 1) / 2;
    // Every formula but the triangular one divides by L - 1; one sample is the centre value,
    // which is w(1) of a window of three.
    auto w = [&](size_t n) {
        return length == 1 ? static_cast<double>(WindowValue(type, 1, 3, p))
                           : static_cast<double>(WindowValue(type, n, L, p));
    };
    for (size_t m = 0; m < H; ++m) {
        const double value = w(H - 1 - m);
        switch (mode) {
        case WindowFirstHalf:
            destination[H - 1 - m] = value;
            break;
        case WindowFromCentre:
            destination[m] = value;
            break;
        default:
            // For length 5 the pairs written are 2 and 2, 3 and 1, 4 and 0; for length 4 they are
            // 2 and 1, 3 and 0.
            destination[L / 2 + m] = value;
            destination[(L - 1) / 2 - m] = value;
            break;
        }
    }
    return mode == WindowWhole ? length : static_cast<uint32_t>(H);
}
