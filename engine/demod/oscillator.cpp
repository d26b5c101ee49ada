#include "engine/demod/oscillator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFullScale = 2147483648.0;

// Rounds to the nearest integer (ties to even, the processor's default) within the i32 range.
int32_t RoundSaturate(double value) {
    value = std::min(std::max(value, -2147483648.0), 2147483647.0);
    return _mm_cvtsd_si32(_mm_set_sd(value));
}

// I' = I c - Q s, Q' = I s + Q c in double precision, stored as floats.
void RotatePair(float* pair, double c, double s) {
    double i = pair[0], q = pair[1];
    pair[0] = static_cast<float>(i * c - q * s);
    pair[1] = static_cast<float>(i * s + q * c);
}

// RotatePair on two consecutive pairs at once, lane k of c and s belonging to pair k: the same
// double operations, two to an instruction.
void RotateTwoPairs(float* pairs, __m128d c, __m128d s) {
    const __m128 frames = _mm_loadu_ps(pairs); // I0 Q0 I1 Q1
    const __m128d first = _mm_cvtps_pd(frames);
    const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(frames, frames));
    const __m128d i = _mm_unpacklo_pd(first, second);
    const __m128d q = _mm_unpackhi_pd(first, second);
    const __m128d rotatedI = _mm_sub_pd(_mm_mul_pd(i, c), _mm_mul_pd(q, s));
    const __m128d rotatedQ = _mm_add_pd(_mm_mul_pd(i, s), _mm_mul_pd(q, c));
    const __m128 low = _mm_cvtpd_ps(_mm_unpacklo_pd(rotatedI, rotatedQ));
    const __m128 high = _mm_cvtpd_ps(_mm_unpackhi_pd(rotatedI, rotatedQ));
    _mm_storeu_ps(pairs, _mm_movelh_ps(low, high));
}

} // namespace

void SinCos(double angle, double* sine, double* cosine) {
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

TOscillator::TOscillator() : Rate(48000), Frequency(1000), Sine(0.0) {
    double omega = Frequency * kTwoPi / Rate;
    Coefficient = 2.0 * std::cos(omega);
    QuadratureScale = 1.0 / (2.0 * std::sin(omega));
    Current = 1.0;
    Previous = std::cos(-omega);
}

void TOscillator::SetRate(int32_t rate) {
    if (rate < 2)
        rate = 2;
    if (rate != Rate) {
        Rate = rate;
        Retune();
    }
}

void TOscillator::SetFrequency(int32_t hz) {
    if (hz != Frequency) {
        Frequency = hz;
        Retune();
    }
}

// Calls step(cos theta, sin theta) for `count` samples and advances the phase; the state stays
// in registers for the whole block.
template <class Step>
void TOscillator::Run(uint32_t count, Step step) {
    double current = Current, previous = Previous;
    if (QuadratureScale == 0.0) { // sin omega = 0: theta moves by a multiple of pi
        double sign = Coefficient * 0.5, sine = Sine;
        for (uint32_t i = 0; i < count; ++i) {
            step(current, sine);
            current *= sign;
            sine *= sign;
        }
        Sine = sine;
        previous = current * sign;
    } else {
        double coefficient = Coefficient, scale = QuadratureScale;
        for (uint32_t i = 0; i < count; ++i) {
            double next = coefficient * current - previous;
            step(current, (previous - next) * scale);
            previous = current;
            current = next;
        }
    }
    Current = current;
    Previous = previous;
}

void TOscillator::Mix(float* pairs, uint32_t count) {
    if (Frequency == 0)
        return;
    if (QuadratureScale != 0.0) {
        // Two recurrence steps, then both rotations in one go: fewer instructions beside the
        // recurrence's dependency chain, which sets the pace.
        const double coefficient = Coefficient;
        const __m128d scales = _mm_set1_pd(QuadratureScale);
        double current = Current, previous = Previous;
        for (; count >= 2; count -= 2, pairs += 4) {
            const double next = coefficient * current - previous;
            const double after = coefficient * next - current;
            const __m128d c = _mm_set_pd(next, current);
            const __m128d s = _mm_mul_pd(
                _mm_sub_pd(_mm_set_pd(current, previous), _mm_set_pd(after, next)), scales);
            RotateTwoPairs(pairs, c, s);
            previous = next;
            current = after;
        }
        Current = current;
        Previous = previous;
    }
    // The odd last sample, or every sample where the phase steps by multiples of pi.
    Run(count, [&pairs](double c, double s) {
        RotatePair(pairs, c, s);
        pairs += 2;
    });
}

void TOscillator::AddTone(int32_t* pairs, uint32_t count, float amplitude) {
    if (Frequency == 0) {
        double offset = std::trunc(amplitude * kFullScale);
        offset = std::min(std::max(offset, -2147483648.0), 2147483647.0);
        for (uint32_t i = 0; i < count; ++i)
            pairs[2 * i] = RoundSaturate(pairs[2 * i] + offset);
        return;
    }
    double scale = static_cast<float>(amplitude * kFullScale);
    Run(count, [&pairs, scale](double c, double s) {
        pairs[0] = RoundSaturate(pairs[0] + scale * c);
        pairs[1] = RoundSaturate(pairs[1] - scale * s);
        pairs += 2;
    });
}

void TOscillator::Advance(uint32_t count) {
    if (Frequency != 0)
        Run(count, [](double, double) {});
}

void TOscillator::Retune() {
    // The present phase, from the old tuning.
    double sine = Sine;
    if (QuadratureScale != 0.0)
        sine = (Previous - (Coefficient * Current - Previous)) * QuadratureScale;
    double theta = std::atan2(sine, Current);

    double omega = static_cast<double>(Frequency) * kTwoPi / Rate;
    Coefficient = 2.0 * std::cos(omega);
    if (Frequency == 0) {
        QuadratureScale = 0.0;
        Current = Previous = 1.0;
        Sine = 0.0;
    } else if (int64_t halfTurns = 2 * int64_t{Frequency}; halfTurns % Rate == 0) {
        double sign = (halfTurns / Rate) % 2 == 0 ? 1.0 : -1.0; // cos omega, exactly
        Coefficient = 2.0 * sign;
        QuadratureScale = 0.0;
        SinCos(theta, &Sine, &Current);
        Previous = Current * sign;
    } else {
        QuadratureScale = 1.0 / (2.0 * std::sin(omega));
        Current = std::cos(theta);
        Previous = std::cos(theta - omega);
    }
}
