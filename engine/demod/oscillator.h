// Numerically controlled complex oscillator: e^{j theta} with theta advancing by
// omega = 2 pi Frequency / Rate per sample, produced by a second-order cosine recurrence (no
// trigonometric call per sample). Its phase stays continuous across retunes; a frequency of 0
// switches it off and resets the phase.
//
// Where 2 Frequency is a multiple of Rate (sin omega = 0) the recurrence cannot yield the sine;
// the oscillator then steps cos and sin directly by the sign cos omega = +1 or -1, so that it
// stays finite and exact (at +-Rate/2 it alternates in sign every sample).
#pragma once

#include <cstdint>

class TOscillator {
public:
    TOscillator();

    void SetRate(int32_t rate);    // below 2 becomes 2
    void SetFrequency(int32_t hz); // signed; positive shifts the spectrum up
    int32_t GetRate() const { return Rate; }
    int32_t GetFrequency() const { return Frequency; }

    // Multiplies `count` interleaved float I/Q pairs in place by e^{+j theta}; nothing when the
    // frequency is 0.
    void Mix(float* pairs, uint32_t count);
    // Adds amplitude * 2^31 * e^{-j theta} to `count` interleaved i32 I/Q pairs, rounding to
    // the nearest integer and saturating. At frequency 0 it adds trunc(amplitude * 2^31) to I.
    void AddTone(int32_t* pairs, uint32_t count, float amplitude);
    // Advances the phase by `count` samples without touching data.
    void Advance(uint32_t count);

private:
    void Retune();
    template <class Step>
    void Run(uint32_t count, Step step);

    int32_t Rate;
    int32_t Frequency;
    double Coefficient;     // 2 cos omega
    double QuadratureScale; // 1 / (2 sin omega); 0 at frequency 0 and where sin omega is 0
    double Current;         // cos theta of the next sample
    double Previous;        // cos(theta - omega)
    double Sine;            // sin theta, kept only where sin omega is 0
};

// Sine and cosine of one angle.
void SinCos(double angle, double* sine, double* cosine);
