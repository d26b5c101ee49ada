/*
 * Tests the FIR filter designer through a probe that keeps the last designed taps, counts the
 * loads and notes whether the filter state was reset. Parameter tests check which values are
 * stored, clamped or refused and which changes trigger a design. Design tests compare the taps
 * with closed-form references built in this code, and then measure frequency responses on them.
 * The memory tests make allocations fail and check that the earlier design survives or that the
 * object recovers later.
 */
#include "dsp/fir_base.h"
#include "dsp/window.h"
#include "fir_design_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Closed-form references ----

std::vector<double> HalfWindow(uint32_t window, uint32_t taps, double alpha = 0.16,
                               double sigma = 0.4) {
    // Entry 0 is the window's centre and later entries move outwards, so one half serves both
    // sides of a symmetric filter. For 64 taps this gives 32 values, of which the designs use 0 to
    // 31.
    std::vector<double> w(taps / 2);
    const double params[2] = {alpha, sigma};
    MakeWindow(window, w.data(), params, taps - 1, WindowFromCentre);
    return w;
}

// The centre is tap taps / 2 - 1 and the sides are mirrored around it. With 64 taps that is tap 31
// with 31 taps on either side, and tap 63 stays 0. The cut-off enters as a fraction of half the
// rate: 3000 at a rate of 32000 gives 0.1875.
std::vector<double> LowPassReference(uint32_t taps, double fc, double rate, double gain,
                                     const std::vector<double>& w) {
    const size_t c = taps / 2 - 1;
    const double v = fc / (rate / 2);
    std::vector<double> h(taps, 0.0);
    // The limit of sin(pi v n) / (pi n) as n goes to 0, where the formula itself would divide by
    // zero.
    h[c] = v;
    for (size_t n = 1; n <= c; ++n) {
        h[c + n] = h[c - n] = w[n] * std::sin(kPi * v * n) / (kPi * n);
    }
    // Scaling by the sum makes the taps add up to the gain, so the response at zero frequency is
    // exactly what was asked for, whatever the window took away.
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& tap : h) {
        tap *= gain / sum;
    }
    return h;
}

// The product of sine and cosine is the difference of two low-pass filters, one at fB and one at
// fA, written with half the bandwidth and the band's middle. Unlike the low-pass it is not
// normalised. For 300 to 5000 at a rate of 32000, b is 0.146875 and the centre tap 0.29375 times
// the gain.
std::vector<double> BandPassReference(uint32_t taps, double fA, double fB, double rate, double gain,
                                      const std::vector<double>& w) {
    const size_t c = taps / 2 - 1;
    const double b = (fB - fA) / rate, m = (fA + fB) / rate;
    std::vector<double> h(taps, 0.0);
    h[c] = 2 * gain * b;
    for (size_t n = 1; n <= c; ++n) {
        h[c + n] = h[c - n] =
            2 * gain * w[n] * std::sin(kPi * b * n) * std::cos(kPi * m * n) / (kPi * n);
    }
    return h;
}

// gain times a unit impulse at the centre, minus h.
std::vector<double> Complement(std::vector<double> h, double gain) {
    // The last tap is the zero padding behind the symmetric part, so it is left out of the
    // negation.
    for (size_t i = 0; i + 1 < h.size(); ++i) {
        h[i] = -h[i];
    }
    h[h.size() / 2 - 1] += gain;
    return h;
}

// The frequency-sampling design of the bin magnitudes R[0..K] (N = 2K + 2 taps): taps c +- n are
// G w[n] (R[0] + 2 sum over k >= 1 of R[k] cos(2 pi ((k n) mod (N - 1)) / (N - 1))).
std::vector<double> FrequencySamplingReference(const std::vector<double>& bins, double gain,
                                               const std::vector<double>& w) {
    // With 32 bins K is 31, the period 63 and the design has 64 taps. Reducing k * n by the period
    // in integers keeps the cosine's argument below one turn, so large products lose no precision.
    const size_t K = bins.size() - 1, period = 2 * K + 1;
    std::vector<double> h(period + 1, 0.0);
    for (size_t n = 0; n <= K; ++n) {
        double sum = bins[0];
        for (size_t k = 1; k <= K; ++k) {
            sum += 2 * bins[k] * std::cos(2 * kPi * ((k * n) % period) / period);
        }
        h[K + n] = h[K - n] = gain * w[n] * sum;
    }
    return h;
}

// Sums the transform directly at one frequency, which need not lie on a bin. The filter's delay is
// still part of the phase.
std::complex<double> FrequencyResponse(const std::vector<double>& h, double f, double rate) {
    std::complex<double> sum = 0;
    for (size_t j = 0; j < h.size(); ++j) {
        sum += h[j] * std::polar(1.0, -2 * kPi * f * j / rate);
    }
    return sum;
}

double Magnitude(const std::vector<double>& h, double f, double rate) {
    return std::abs(FrequencyResponse(h, f, rate));
}

// The references are the closed forms evaluated in the same order, so the taps agree to the bit.
void ExpectTapsEqual(const std::vector<double>& actual, const std::vector<double>& expected,
                     const std::string& what) {
    // A failed assertion here leaves this helper and not the calling test. It also stops at the
    // first differing tap, so one wrong design does not print hundreds of lines.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << what << ", tap " << i;
    }
}

// ---- Defaults and parameters ----

TEST(FirDesignDefaults, BandPassOf128TapsSymmetricAroundTap63) {
    FirDesignProbe fir;
    EXPECT_EQ(fir.GetFilterType(), FirBandPass);
    EXPECT_EQ(fir.Taps(), 128u);
    EXPECT_EQ(fir.GetInputRate(), 32000.0);
    EXPECT_EQ(fir.GetOutputRate(), 32000.0);
    EXPECT_EQ(fir.GetNyquistLimit(), 16000.0);
    EXPECT_EQ(fir.GetLowCutoff(), 300.0);
    EXPECT_EQ(fir.GetHighCutoff(), 5000.0);
    EXPECT_EQ(fir.GetWindow(), 10u);
    EXPECT_EQ(fir.GetWindowParamA(), 0.16);
    EXPECT_EQ(fir.GetWindowParamB(), 0.4);
    EXPECT_EQ(fir.GetError(), 0u);
    // Construction already designs once, with a reset, so later tests count loads from 1 or take
    // the count first.
    EXPECT_TRUE(fir.lastReset);
    EXPECT_EQ(fir.loads, 1);
    ASSERT_EQ(fir.taps.size(), 128u);
    // The tap count is even but the filter is symmetric around tap 63, so the last tap has no
    // partner and is 0.
    EXPECT_EQ(fir.taps[127], 0.0);
    for (int n = 1; n <= 63; ++n) {
        EXPECT_EQ(fir.taps[63 - n], fir.taps[63 + n]) << n;
    }
    ExpectTapsEqual(fir.taps, BandPassReference(128, 300, 5000, 32000, 1.0, HalfWindow(10, 128)),
                    "default band-pass");
}

// A count of 5 becomes 8 and 129 becomes 132. A request of 0 gives the minimum of 4, and so do the
// two values with the top bit set.
TEST(FirDesignParameters, TapCountsRoundUpToMultiplesOfFour) {
    const struct {
        uint32_t requested, stored;
    } cases[] = {{0, 4}, {1, 4},     {3, 4},          {4, 4},
                 {5, 8}, {129, 132}, {0x80000000, 4}, {0xFFFFFFFF, 4}};
    for (const auto& c : cases) {
        FirDesignProbe fir;
        EXPECT_EQ(fir.SetTaps(c.requested), TRUE) << c.requested;
        EXPECT_EQ(fir.Taps(), c.stored) << c.requested;
        EXPECT_EQ(fir.taps.size(), c.stored);
        EXPECT_EQ(fir.taps.back(), 0.0);
    }
}

// Error 87 is the system's "invalid parameter". Each row gets a fresh object, so the load count of
// 1 is the one from construction and any other count would mean a redesign.
TEST(FirDesignParameters, InvalidValuesAreRefusedWith87AndChangeNothing) {
    const struct {
        const char* what;
        std::function<BOOL(FirDesignProbe&)> call;
    } cases[] = {
        {"filter type 8", [](FirDesignProbe& f) { return f.SetFilterType(8); }},
        {"window 13", [](FirDesignProbe& f) { return f.SetWindow(13); }},
        {"rate 0", [](FirDesignProbe& f) { return f.SetSampleRate(0); }},
        {"rate -1", [](FirDesignProbe& f) { return f.SetSampleRate(-1); }},
        {"rate NaN", [](FirDesignProbe& f) { return f.SetSampleRate(std::nan("")); }},
        {"rate infinite", [](FirDesignProbe& f) { return f.SetSampleRate(INFINITY); }},
        {"ratio 0:5", [](FirDesignProbe& f) { return BOOL(f.SetRatio(0, 5)); }},
        {"ratio 3:0", [](FirDesignProbe& f) { return BOOL(f.SetRatio(3, 0)); }},
        {"sigma 0", [](FirDesignProbe& f) { return f.SetWindowParamB(0); }},
        {"sigma 0.6", [](FirDesignProbe& f) { return f.SetWindowParamB(0.6); }},
        {"sigma -0.51", [](FirDesignProbe& f) { return f.SetWindowParamB(-0.51); }},
        {"sigma NaN", [](FirDesignProbe& f) { return f.SetWindowParamB(std::nan("")); }},
    };
    for (const auto& c : cases) {
        FirDesignProbe fir;
        const std::vector<double> before = fir.taps;
        EXPECT_EQ(c.call(fir), FALSE) << c.what;
        EXPECT_EQ(fir.GetError(), 87u) << c.what;
        EXPECT_EQ(fir.loads, 1) << c.what;
        EXPECT_EQ(fir.taps, before) << c.what;
        EXPECT_EQ(fir.GetInputRate(), 32000.0) << c.what;
        EXPECT_EQ(fir.GetWindowParamB(), 0.4) << c.what;
        uint32_t l = 0, m = 0;
        fir.GetResampling(&l, &m);
        // Packs both numbers into one check: the untouched ratio 1:1 gives 11.
        EXPECT_EQ(l * 10 + m, 11u) << c.what;
    }
    FirDesignProbe fir;
    // This refused call leaves an error behind, so that the next success has one to clear. The
    // accepted values -0.3 and 0.5 show that the sign is free and that 0.5 itself is allowed.
    fir.SetFilterType(9);
    EXPECT_EQ(fir.SetWindowParamB(-0.3), TRUE);
    EXPECT_EQ(fir.GetError(), 0u) << "success clears the last error";
    EXPECT_EQ(fir.GetWindowParamB(), -0.3);
    EXPECT_EQ(fir.SetWindowParamB(0.5), TRUE);
}

TEST(FirDesignParameters, RatioIsReducedAndSetsTheRates) {
    FirDesignProbe fir;
    fir.SetFilterGain(1.5);
    // A value other than 0 makes the reset of the countdown by the new ratio visible.
    fir.Countdown() = 7;
    // The ratio 4:6 is stored as 2:3. The design rate is 2 * 32000, the gain 1.5 * 2, and the
    // output rate about 21333. The Nyquist limit is half the lower of input and output rate, about
    // 10667.
    ASSERT_TRUE(fir.SetRatio(4, 6));
    uint32_t l = 0, m = 0;
    fir.GetResampling(&l, &m);
    EXPECT_EQ(l, 2u);
    EXPECT_EQ(m, 3u);
    EXPECT_DOUBLE_EQ(fir.GetOutputRate(), 2 * 32000.0 / 3);
    EXPECT_EQ(fir.GetDesignRate(), 64000.0);
    EXPECT_EQ(fir.EffectiveGainValue(), 3.0);
    EXPECT_DOUBLE_EQ(fir.GetNyquistLimit(), 32000.0 / 3);
    EXPECT_EQ(fir.GetLowCutoff(), 300.0);
    EXPECT_EQ(fir.Countdown(), 0u);
    EXPECT_TRUE(fir.lastReset);
    const int loads = fir.loads;
    EXPECT_TRUE(fir.SetRatio(2, 3));
    EXPECT_EQ(fir.GetError(), 0u);
    EXPECT_EQ(fir.loads, loads) << "the same reduced pair changes nothing";
    // A null pointer skips that half of the result.
    fir.GetResampling(nullptr, &m);
    EXPECT_EQ(m, 3u);

    // An output rate of 8000 puts the limit at 4000, below the high cut-off of 5000, which has to
    // follow.
    ASSERT_TRUE(fir.SetRatio(1, 4)) << "decimation alone keeps the input rate as design rate";
    EXPECT_EQ(fir.GetDesignRate(), 32000.0);
    EXPECT_EQ(fir.EffectiveGainValue(), 1.5);
    EXPECT_EQ(fir.GetNyquistLimit(), 4000.0);
    EXPECT_EQ(fir.GetHighCutoff(), 4000.0) << "lowered to the new Nyquist limit";
    EXPECT_EQ(fir.GetLowCutoff(), 300.0);
}

// The high cut-off drops from 5000 to 4000 and stays there when the rate goes back up. The value
// before the drop is not remembered.
TEST(FirDesignParameters, SampleRateLowersCutoffsAndNeverRaisesThem) {
    FirDesignProbe fir;
    EXPECT_EQ(fir.SetSampleRate(8000), TRUE);
    EXPECT_EQ(fir.GetHighCutoff(), 4000.0);
    EXPECT_EQ(fir.GetLowCutoff(), 300.0);
    EXPECT_TRUE(fir.lastReset);
    EXPECT_EQ(fir.SetSampleRate(32000), TRUE);
    EXPECT_EQ(fir.GetHighCutoff(), 4000.0);
    EXPECT_EQ(fir.GetNyquistLimit(), 16000.0);
}

// A cut-off that passes the other one takes it along, in both directions, so low never exceeds
// high. Both stay between 0 and the Nyquist limit.
TEST(FirDesignParameters, CutoffsBandAndSlopeAreClamped) {
    FirDesignProbe fir;
    fir.SetHighCutoff(100);
    EXPECT_EQ(fir.GetHighCutoff(), 100.0);
    EXPECT_EQ(fir.GetLowCutoff(), 100.0);
    fir.SetLowCutoff(20000);
    EXPECT_EQ(fir.GetLowCutoff(), 16000.0);
    EXPECT_EQ(fir.GetHighCutoff(), 16000.0);
    fir.SetHighCutoff(-5);
    EXPECT_EQ(fir.GetHighCutoff(), 0.0);
    EXPECT_EQ(fir.GetLowCutoff(), 0.0);
    fir.SetHighCutoff(std::nan(""));
    EXPECT_EQ(fir.GetHighCutoff(), 0.0);

    // SetBand treats a crossed band differently from the single setters: the upper edge wins and
    // the lower is put 1 Hz beneath it, here at 399.
    fir.SetBand(500, 400, -3);
    EXPECT_EQ(fir.GetLowCutoff(), 399.0);
    EXPECT_EQ(fir.GetHighCutoff(), 400.0);
    EXPECT_EQ(fir.GetSlope(), -3.0);
    fir.SetBand(10, -5, 0);
    EXPECT_EQ(fir.GetHighCutoff(), 0.0);
    EXPECT_EQ(fir.GetLowCutoff(), 0.0) << "the lower edge never goes below 0";
    fir.SetBand(100, 99999, -1);
    EXPECT_EQ(fir.GetHighCutoff(), 16000.0);

    // Slopes are held between -9.9 and 0. The last row follows a stored -4.5, so the 0 for NaN is
    // a value written and not one left over.
    const struct {
        double requested, stored;
    } slopes[] = {{2, 0}, {-20, -9.9}, {-9.9, -9.9}, {-4.5, -4.5}, {std::nan(""), 0}};
    for (const auto& s : slopes) {
        fir.SetSlope(s.requested);
        EXPECT_EQ(fir.GetSlope(), s.stored) << s.requested;
    }
}

// Which setters redesign, and with or without a reset of the filter state.
TEST(FirDesignParameters, RedesignTriggers) {
    // None means no new design, Keep a new design that leaves the filter's state alone, and Reset
    // a new design with cleared state.
    enum Outcome { None, Keep, Reset };
    const struct {
        const char* what;
        uint32_t type, window;
        std::function<void(FirDesignProbe&)> call;
        Outcome outcome;
    } cases[] = {
        {"taps", 3, 10, [](auto& f) { f.SetTaps(64); }, Reset},
        {"same taps", 3, 10, [](auto& f) { f.SetTaps(125); }, None},
        {"rate", 3, 10, [](auto& f) { f.SetSampleRate(48000); }, Reset},
        {"same rate", 3, 10, [](auto& f) { f.SetSampleRate(32000); }, None},
        {"ratio", 3, 10, [](auto& f) { f.SetRatio(3, 2); }, Reset},
        {"type", 3, 10, [](auto& f) { f.SetFilterType(1); }, Keep},
        {"same type", 3, 10, [](auto& f) { f.SetFilterType(3); }, None},
        {"gain", 3, 10, [](auto& f) { f.SetFilterGain(2); }, Keep},
        {"window", 3, 10, [](auto& f) { f.SetWindow(3); }, Keep},
        {"edge calibration", 3, 10, [](auto& f) { f.SetEdgeCalibration(true); }, Keep},
        {"high cut-off, low-pass", 1, 10, [](auto& f) { f.SetHighCutoff(3000); }, Keep},
        {"low cut-off, band-stop", 4, 10, [](auto& f) { f.SetLowCutoff(100); }, Keep},
        {"band, high-pass", 2, 10, [](auto& f) { f.SetBand(100, 200, 0); }, Keep},
        {"same band", 3, 10, [](auto& f) { f.SetBand(300, 5000, 0); }, None},
        {"high cut-off, Hilbert", 5, 10, [](auto& f) { f.SetHighCutoff(3000); }, None},
        {"low cut-off, custom", 7, 10, [](auto& f) { f.SetLowCutoff(100); }, None},
        {"slope, high-pass", 2, 10, [](auto& f) { f.SetSlope(-3); }, Keep},
        {"slope, low-pass", 1, 10, [](auto& f) { f.SetSlope(-3); }, None},
        {"alpha, Blackman", 3, 4, [](auto& f) { f.SetWindowParamA(0.2); }, Keep},
        {"alpha, Hann", 3, 5, [](auto& f) { f.SetWindowParamA(0.2); }, None},
        {"sigma, Gaussian", 3, 7, [](auto& f) { f.SetWindowParamB(0.3); }, Keep},
        {"sigma, Hann", 3, 5, [](auto& f) { f.SetWindowParamB(0.3); }, None},
        {"custom, custom type", 7, 10,
         [](auto& f) { f.SetCustomResponse(std::vector<double>(64, 0.5).data()); }, Keep},
        {"custom, band-pass", 3, 10,
         [](auto& f) { f.SetCustomResponse(std::vector<double>(64, 0.5).data()); }, None},
        {"null custom", 7, 10, [](auto& f) { f.SetCustomResponse(nullptr); }, None},
    };
    for (const auto& c : cases) {
        FirDesignProbe fir;
        fir.SetFilterType(c.type);
        fir.SetWindow(c.window);
        // Cleared after the preparation, so only the call under test can set it. The load count is
        // taken at the same point for the same reason.
        fir.lastReset = false;
        const int loads = fir.loads;
        c.call(fir);
        EXPECT_EQ(fir.loads - loads, c.outcome == None ? 0 : 1) << c.what;
        EXPECT_EQ(fir.lastReset, c.outcome == Reset) << c.what;
    }
}

// With 128 taps the response has 64 values. Each is limited to the range 0 to 1, and NaN becomes
// 0.
TEST(FirDesignParameters, CustomResponseIsClampedAndResetByReallocation) {
    FirDesignProbe fir;
    std::vector<double> values(64, 0.25);
    values[0] = -1;
    values[1] = 2;
    values[2] = std::nan("");
    fir.SetCustomResponse(values.data());
    // Two entries more than needed, filled with a marker, would show a write past the end.
    std::vector<double> stored(66, -9);
    fir.GetCustomResponse(stored.data());
    EXPECT_EQ(stored[0], 0.0);
    EXPECT_EQ(stored[1], 1.0);
    EXPECT_EQ(stored[2], 0.0);
    EXPECT_EQ(stored[63], 0.25);
    EXPECT_EQ(stored[64], -9.0) << "N/2 values and no more";
    fir.GetCustomResponse(nullptr);

    // A new tap count brings new storage, whose response starts out flat at 1. The ratio change
    // below does the same although the tap count stays at 64.
    ASSERT_EQ(fir.SetTaps(64), TRUE);
    std::vector<double> afterTaps(32, -9);
    fir.GetCustomResponse(afterTaps.data());
    EXPECT_EQ(afterTaps, std::vector<double>(32, 1.0));

    fir.SetCustomResponse(values.data());
    ASSERT_TRUE(fir.SetRatio(2, 1));
    fir.GetCustomResponse(afterTaps.data());
    EXPECT_EQ(afterTaps, std::vector<double>(32, 1.0));
}

// Looks for the smallest L and M with a * L / M close enough to b: 48000 * 147 / 160 is 44100, and
// 100 / 3 lies within 0.5 of 33. A pair of zeros means that nothing was found or that the input is
// not usable.
TEST(FirDesignParameters, FindRatio) {
    const struct {
        double a, b, tolerance;
        uint32_t l, m;
    } cases[] = {
        {32000, 48000, 0, 3, 2},
        {48000, 44100, 0, 147, 160},
        {100, 33, 0.5, 1, 3},
        {1, kPi, 1e-13, 0, 0},        // not found within the bound
        {1e-300, 1e300, 1e300, 0, 0}, // M is always 0
        {1e300, 1e-300, 1e300, 0, 0}, // M never fits
        {0, 48000, 1, 0, 0},
        {48000, -1, 1, 0, 0},
        {std::nan(""), 48000, 1, 0, 0},
        {48000, 32000, std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        const FirRatio r = TFIRBase::FindRatio(c.a, c.b, c.tolerance);
        EXPECT_EQ(r.Interpolation, c.l) << c.a << " -> " << c.b;
        EXPECT_EQ(r.Decimation, c.m) << c.a << " -> " << c.b;
    }
}

// ---- Designs ----

TEST(FirDesigns, LowPassIsTheNormalisedWindowedSincForEveryWindow) {
    for (uint32_t window = 0; window < kWindowTypeCount; ++window) {
        FirDesignProbe fir;
        fir.SetTaps(64);
        fir.SetFilterType(FirLowPass);
        fir.SetFilterGain(2.5);
        // Alpha and sigma differ from their defaults, so a window that ignored its parameter would
        // give other taps than the reference.
        fir.SetWindowParamA(0.3);
        fir.SetWindowParamB(0.25);
        fir.SetWindow(window);
        fir.SetHighCutoff(3000);
        const auto expected =
            LowPassReference(64, 3000, 32000, 2.5, HalfWindow(window, 64, 0.3, 0.25));
        ExpectTapsEqual(fir.taps, expected, "window " + std::to_string(window));
        // Checked on its own as well, since the exact comparison alone would not state the rule:
        // the taps add up to the gain.
        EXPECT_NEAR(std::accumulate(fir.taps.begin(), fir.taps.end(), 0.0), 2.5, 1e-14);
        EXPECT_EQ(fir.taps[63], 0.0);
    }
}

// The measured edge of each window moves the designed edge so that the filter's own edge lands
// on the cut-off; with the reference geometry the shift is exactly EdgeMeasured - 5000.
TEST(FirDesigns, EdgeCalibrationShiftsTheEdgesByTheMeasuredAmount) {
    const double measured[kWindowTypeCount] = {
        5009.2475536675, 5018.7492743755, 5014.5884936348, 5017.2844306255, 5022.2036078114,
        5018.5929177986, 5015.7853006111, 5018.871344688,  5018.6679564939, 5026.2929287475,
        5025.9877874989, 5025.6215765614, 5019.4569912475};
    for (uint32_t window = 0; window < kWindowTypeCount; ++window) {
        FirDesignProbe fir;
        // A rate of 64000 with 1024 taps is the geometry of the measured values, so no scaling
        // enters the shift here.
        fir.SetSampleRate(64000);
        fir.SetTaps(1024);
        fir.SetWindow(window);
        fir.SetFilterType(FirLowPass);
        fir.SetEdgeCalibration(true);
        const auto w = HalfWindow(window, 1024);
        // For window 10 the shift is about 25.99 Hz, so a low-pass with a cut-off of 5000 is
        // designed at about 4974.01.
        const double d = measured[window] - 5000;
        ExpectTapsEqual(fir.taps, LowPassReference(1024, 5000 - d, 64000, 1, w),
                        "low-pass, window " + std::to_string(window));
        // The other filter types are checked with this one window; the loop over the rest covers
        // the table of measured edges.
        if (window != 10) {
            continue;
        }
        // Each pass band is drawn in by the shift, so the high-pass edge goes up from 300 to about
        // 325.99. The band-stop below does the opposite and widens: its upper edge rises to about
        // 5025.99 and its lower one falls by 0.06 times the shift, to about 298.44.
        fir.SetFilterType(FirHighPass);
        ExpectTapsEqual(fir.taps, Complement(LowPassReference(1024, 300 + d, 64000, 1, w), 1),
                        "high-pass");
        fir.SetFilterType(FirBandPass);
        ExpectTapsEqual(fir.taps, BandPassReference(1024, 300 + d, 5000 - d, 64000, 1, w),
                        "band-pass");
        fir.SetFilterType(FirBandStop);
        // The lower edge moves down in proportion to its distance from 0.
        ExpectTapsEqual(
            fir.taps,
            Complement(BandPassReference(1024, 300 - d * 300 / 5000, 5000 + d, 64000, 1, w), 1),
            "band-stop");
        fir.SetEdgeCalibration(false);
        ExpectTapsEqual(fir.taps, Complement(BandPassReference(1024, 300, 5000, 64000, 1, w), 1),
                        "band-stop without calibration");
        fir.SetEdgeCalibration(true);
        fir.SetTaps(512); // half the taps, twice the shift
        ExpectTapsEqual(fir.taps,
                        Complement(BandPassReference(512, 300 - 2 * d * 300 / 5000, 5000 + 2 * d,
                                                     64000, 1, HalfWindow(10, 512)),
                                   1),
                        "band-stop, 512 taps");
    }
}

TEST(FirDesigns, ComplementsHilbertMovingAverageAndImpulse) {
    const double g = 1.5;
    // Window 10 is the default that the high-pass and band-stop designs use. The Hilbert,
    // moving-average and impulse references below do without it.
    const auto w = HalfWindow(10, 128);
    FirDesignProbe fir;
    fir.SetFilterGain(g);

    fir.SetFilterType(FirHighPass);
    ExpectTapsEqual(fir.taps, Complement(LowPassReference(128, 300, 32000, g, w), g), "high-pass");
    fir.SetFilterType(FirBandStop);
    ExpectTapsEqual(fir.taps, Complement(BandPassReference(128, 300, 5000, 32000, g, w), g),
                    "band-stop");

    fir.SetFilterType(FirHilbert);
    std::vector<double> hilbert(128, 0.0);
    for (int n = 1; n <= 63; ++n) {
        // The factor 1 - cos(pi n) is 2 for odd n and practically 0 for even n, so every other tap
        // vanishes. The first bracket is a Hamming window of the design's own, independent of the
        // window selected.
        const double tap =
            g * (0.54 + 0.46 * std::cos(kPi * n / 63)) * (1 - std::cos(kPi * n)) / (kPi * n);
        // The taps are antisymmetric, with opposite signs on the two sides and 0 at the centre.
        // That is what turns the phase by a quarter.
        hilbert[63 + n] = tap;
        hilbert[63 - n] = -tap;
    }
    ExpectTapsEqual(fir.taps, hilbert, "Hilbert");

    fir.SetFilterType(FirMovingAverage);
    // The 127 taps that count share the gain equally, so their sum is the gain and the padding
    // stays 0.
    std::vector<double> average(128, g / 127);
    average[127] = 0;
    ExpectTapsEqual(fir.taps, average, "moving average");

    fir.SetFilterType(FirUnitImpulse);
    std::vector<double> impulse(128, 0.0);
    impulse[63] = g;
    ExpectTapsEqual(fir.taps, impulse, "unit impulse");
}

// Responses measured on the designed taps: pass-band gain, stop-band attenuation, and the
// Hilbert transformer's quarter-turn.
TEST(FirDesigns, PassBandsStopBandsAndHilbertPhase) {
    FirDesignProbe fir;
    fir.SetTaps(256);
    fir.SetFilterGain(2);
    const double rate = 32000;
    // Levels are relative to the filter gain of 2, so a perfect pass band reads 0 dB.
    auto db = [&](double f) { return 20 * std::log10(Magnitude(fir.taps, f, rate) / 2); };

    fir.SetFilterType(FirLowPass);
    fir.SetHighCutoff(4000);
    // The frequencies keep clear of the transition around 4000, where neither the pass-band nor
    // the stop-band limit would hold.
    for (double f : {0.0, 1000.0, 3000.0}) {
        EXPECT_NEAR(db(f), 0, 0.01) << "low-pass pass band " << f;
    }
    for (double f : {5200.0, 8000.0, 15000.0}) {
        EXPECT_LT(db(f), -80) << "low-pass stop band " << f;
    }

    fir.SetFilterType(FirBandPass);
    // The band stays set for the band-stop and high-pass checks that follow, which therefore turn
    // over at 3000 and 9000 as well.
    fir.SetBand(3000, 9000, 0);
    EXPECT_NEAR(db(6000), 0, 0.01);
    for (double f : {0.0, 1500.0, 10500.0, 15000.0}) {
        EXPECT_LT(db(f), -80) << "band-pass stop band " << f;
    }

    fir.SetFilterType(FirBandStop);
    for (double f : {0.0, 1500.0, 10500.0, 15000.0}) {
        EXPECT_NEAR(db(f), 0, 0.01) << "band-stop pass band " << f;
    }
    EXPECT_LT(db(6000), -80);

    fir.SetFilterType(FirHighPass);
    EXPECT_LT(db(0), -80);
    EXPECT_LT(db(1500), -80);
    EXPECT_NEAR(db(6000), 0, 0.01);

    fir.SetFilterType(FirHilbert);
    fir.SetTaps(1024);
    // The delay in taps for 1024 taps, 1024 / 2 - 1. Multiplying by the opposite phase takes it
    // out and leaves the quarter-turn alone.
    const double centre = 511;
    for (double f : {1000.0, 4000.0, 8000.0, 15000.0}) {
        // Without its delay, the response is -j times the gain.
        const auto h =
            FrequencyResponse(fir.taps, f, rate) * std::polar(1.0, 2 * kPi * f * centre / rate);
        EXPECT_NEAR(h.real(), 0, 1e-9) << f;
        EXPECT_NEAR(h.imag(), -2, 0.01) << f;
    }
}

// With the rectangular window a frequency-sampling design meets its bins exactly: the bin at
// k * R / (N - 1) has gain G (N - 1) R[k], bin 0 like every other.
double BinFrequency(uint32_t taps, double rate, int k) {
    // The divisor is taps - 1 because the last tap is 0 and the design repeats over the others.
    // With 64 taps at a rate of 32000, bin 1 lies near 507.9 Hz.
    return k * rate / (taps - 1);
}

TEST(FirDesigns, CustomResponseMeetsItsBinsAndIsFlatAtDc) {
    FirDesignProbe fir;
    fir.SetTaps(64);
    fir.SetWindow(WindowRectangular);
    fir.SetFilterGain(1.5);
    fir.SetFilterType(FirCustomResponse);
    // A custom value of 1 is designed as 1/64, and a bin's gain is 63 times that, so a flat
    // response comes out at 1.5 * 63 / 64, about 1.477.
    const double passGain = 1.5 * 63.0 / 64;
    // No response has been set yet, so this measures the flat one that new storage starts with.
    for (int k : {0, 1, 10, 31}) {
        EXPECT_NEAR(Magnitude(fir.taps, BinFrequency(64, 32000, k), 32000), passGain, 1e-12) << k;
    }
    std::vector<double> shape(32);
    for (int k = 0; k < 32; ++k) {
        shape[k] = k < 8 ? 1.0 : k < 12 ? 0.5 : 0.0;
    }
    fir.SetCustomResponse(shape.data());
    for (int k = 0; k < 32; ++k) {
        EXPECT_NEAR(Magnitude(fir.taps, BinFrequency(64, 32000, k), 32000), passGain * shape[k],
                    1e-12)
            << k;
    }
    EXPECT_EQ(fir.taps[63], 0.0);
    std::vector<double> bins(32);
    // The reference takes bin magnitudes, so the requested shape is divided by the number of taps
    // first.
    std::transform(shape.begin(), shape.end(), bins.begin(), [](double v) { return v / 64; });
    ExpectTapsEqual(fir.taps,
                    FrequencySamplingReference(bins, 1.5, HalfWindow(WindowRectangular, 64)),
                    "custom");

    fir.SetWindow(WindowBlackmanHarris); // a window smooths between the bins, and DC stays flat
    fir.SetCustomResponse(std::vector<double>(32, 1.0).data());
    EXPECT_NEAR(Magnitude(fir.taps, 0, 32000), Magnitude(fir.taps, 8000, 32000), 1e-3);
}

// At -6 dB per octave from 1000 Hz, the point for 2000 Hz carries about 0.501. The rectangular
// window lets each bin be measured exactly.
TEST(FirDesigns, SlopeFallsPerOctaveFromTheLowerEdge) {
    const uint32_t n = 128;
    // The step of the slope is half the rate over 63, about 254 Hz. The bins themselves lie 32000
    // / 127 apart, about 252 Hz, so the two scales are close but not equal, and the test has to
    // use each in its own place.
    const double rate = 32000, df = (rate / 2) / 63;
    for (uint32_t type : {FirBandPass, FirHighPass}) {
        FirDesignProbe fir;
        fir.SetTaps(n);
        fir.SetWindow(WindowRectangular);
        fir.SetFilterType(type);
        fir.SetBand(1000, 6000, -6);
        // Bin k0 + i carries the slope at 1000 + i * df.
        const int k0 = static_cast<int>(1000 / df);
        double last = 0;
        int k = k0;
        std::vector<double> bins(64, 0.0); // each bin's magnitude divided by N - 1
        // The band-pass slope ends at 6000 Hz and fills bins 3 to 22. The high-pass slope runs on
        // to 16000 Hz and fills bins 3 to 62.
        for (int i = 0; 1000 + i * df <= (type == FirHighPass ? 16000 : 6000) && k <= 63;
             ++i, ++k) {
            last = std::pow(10.0, -6 * std::log2((1000 + i * df) / 1000) / 20);
            bins[k] = last / (n - 1);
            EXPECT_NEAR(Magnitude(fir.taps, BinFrequency(n, rate, k), rate), last, 1e-12)
                << "type " << type << " bin " << k;
        }
        for (; k <= 63; ++k) {
            // Above the slope a band-pass is closed, while a high-pass holds the last value
            // reached, here in bin 63.
            const double expected = type == FirHighPass ? last : 0.0;
            bins[k] = expected / (n - 1);
            EXPECT_NEAR(Magnitude(fir.taps, BinFrequency(n, rate, k), rate), expected, 1e-12)
                << "type " << type << " bin " << k;
        }
        for (int b = 0; b < k0; ++b) {
            EXPECT_NEAR(Magnitude(fir.taps, BinFrequency(n, rate, b), rate), 0, 1e-12) << b;
        }
        ExpectTapsEqual(fir.taps,
                        FrequencySamplingReference(bins, 1.0, HalfWindow(WindowRectangular, n)),
                        "slope, type " + std::to_string(type));
    }
}

TEST(FirDesigns, ResamplingTurnsImpulseHighPassAndBandStopIntoAntiAliasingDesigns) {
    const auto w = HalfWindow(10, 128);
    FirDesignProbe fir;
    // At this ratio the output's Nyquist limit lies below half the design rate, so a filter that
    // passes high frequencies would let aliases through. The impulse therefore becomes a low-pass
    // at that limit and the high-pass a band-pass ending there.
    ASSERT_TRUE(fir.SetRatio(2, 3)); // design rate 64000, Nyquist limit 32000/3, gain 2
    const double nyquist = 32000.0 / 3;

    fir.SetFilterType(FirUnitImpulse);
    ExpectTapsEqual(fir.taps, LowPassReference(128, nyquist, 64000, 2, w), "impulse");
    fir.SetFilterType(FirHighPass);
    ExpectTapsEqual(fir.taps, BandPassReference(128, 300, nyquist, 64000, 2, w), "high-pass");
    fir.SetFilterType(FirLowPass);
    fir.SetHighCutoff(4000);
    ExpectTapsEqual(fir.taps, LowPassReference(128, 4000, 64000, 2, w), "low-pass");

    // Band-stop: frequency sampling, pass bins at 2/N up to the Nyquist limit, none above.
    fir.SetWindow(WindowRectangular);
    fir.SetFilterType(FirBandStop);
    fir.SetBand(2000, 5000, 0);
    // Converts a frequency to a bin number, which is then cut to an integer: 2000 Hz gives 3 and
    // 5000 Hz gives 9. Bins 0 to 3 pass, 4 to 8 are stopped, and from 9 on they pass again up to
    // the limit.
    const double binsPerHz = 63 / 32000.0;
    std::vector<double> bins(64);
    for (int k = 0; k < 64; ++k) {
        const bool pass = k <= int(2000 * binsPerHz) ||
                          (k >= int(5000 * binsPerHz) && k <= int(nyquist * binsPerHz));
        // The filter gain 2, times the bin value 2/128, times the 127 taps of the period, gives
        // 3.96875.
        const double expected = pass ? 2 * (2.0 / 128) * 127 : 0.0;
        bins[k] = pass ? 2.0 / 128 : 0.0;
        EXPECT_NEAR(Magnitude(fir.taps, BinFrequency(128, 64000, k), 64000), expected, 1e-12) << k;
    }
    ExpectTapsEqual(fir.taps,
                    FrequencySamplingReference(bins, 2, HalfWindow(WindowRectangular, 128)),
                    "band-stop");
}

// ---- Allocation failure ----

TEST(FirDesignMemory, TapCountBeyondTheCapFailsAndKeepsThePreviousDesign) {
    FirDesignProbe fir;
    fir.SetTaps(64);
    const std::vector<double> before = fir.taps;
    const int loads = fir.loads;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The count is a valid multiple of four, so it is refused for its size alone, with error 8
        // for lack of memory. The second attempt shows that the first left nothing behind.
        EXPECT_EQ(fir.SetTaps(0x7FFFFFF0), FALSE);
        EXPECT_EQ(fir.GetError(), 8u);
        EXPECT_EQ(fir.Taps(), 64u);
        EXPECT_TRUE(fir.HasStorage());
        EXPECT_EQ(fir.taps, before);
        EXPECT_EQ(fir.loads, loads) << "nothing was touched";
    }
    fir.SetFilterType(FirLowPass);
    EXPECT_EQ(fir.taps.size(), 64u) << "the previous storage still designs";
}

TEST(FirDesignMemory, FailureAfterTheBaseRestoresTheGeometryAndItsCustomResponse) {
    FirDesignProbe fir;
    fir.SetTaps(64);
    fir.SetFilterType(FirCustomResponse);
    std::vector<double> shape(32, 0.0);
    std::fill_n(shape.begin(), 10, 1.0);
    fir.SetCustomResponse(shape.data());
    const std::vector<double> before = fir.taps;

    // Makes the next allocation attempt fail and the one after it succeed. The change fails and
    // the return to the old geometry works.
    fir.failuresLeft = 1;
    EXPECT_EQ(fir.SetTaps(256), FALSE);
    EXPECT_EQ(fir.GetError(), 8u);
    EXPECT_EQ(fir.Taps(), 64u);
    EXPECT_TRUE(fir.HasStorage());
    EXPECT_EQ(fir.taps, before) << "the previous coefficients are in force again";
    // The old taps are loaded anew on the way back, and that load clears the filter state.
    EXPECT_TRUE(fir.lastReset);
    std::vector<double> stored(32);
    fir.GetCustomResponse(stored.data());
    EXPECT_EQ(stored, shape);

    fir.failuresLeft = 1;
    // A failed ratio change takes the same way back, so the ratio, the rates derived from it, the
    // cut-off and the taps must all be the old ones.
    EXPECT_FALSE(fir.SetRatio(3, 1));
    EXPECT_EQ(fir.GetError(), 8u);
    uint32_t l = 0, m = 0;
    fir.GetResampling(&l, &m);
    EXPECT_EQ(l, 1u);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(fir.GetOutputRate(), 32000.0);
    EXPECT_EQ(fir.GetNyquistLimit(), 16000.0);
    EXPECT_EQ(fir.GetHighCutoff(), 5000.0);
    EXPECT_EQ(fir.taps, before);
}

TEST(FirDesignMemory, WithoutStorageEveryChangeFailsUntilAllocationSucceeds) {
    FirDesignProbe fir;
    fir.failuresLeft = 2; // the change and its rollback
    EXPECT_EQ(fir.SetTaps(256), FALSE);
    EXPECT_FALSE(fir.HasStorage());
    EXPECT_EQ(fir.Taps(), 128u);
    const int loads = fir.loads;
    fir.SetFilterType(FirLowPass);
    // Stored although no design can be made. The final check relies on these two settings being
    // used once storage exists.
    fir.SetHighCutoff(3000);
    EXPECT_EQ(fir.loads, loads) << "nothing is designed without storage";
    std::vector<double> untouched(64, -9);
    fir.GetCustomResponse(untouched.data());
    // Without storage, reading writes nothing to the buffer and setting has nowhere to keep the
    // values, so both calls simply return.
    fir.SetCustomResponse(untouched.data());
    EXPECT_EQ(untouched, std::vector<double>(64, -9));

    // Each of the next two calls uses up two failures, one for the change and one for the way
    // back. The third call then succeeds.
    fir.failuresLeft = 4;
    // With storage, asking for the present count would be a success that changes nothing. Without
    // storage it has to try the allocation again.
    EXPECT_EQ(fir.SetTaps(128), FALSE) << "the stored count alone is no storage";
    EXPECT_EQ(fir.GetError(), 8u);
    EXPECT_FALSE(fir.SetRatio(1, 1));
    EXPECT_EQ(fir.SetTaps(128), TRUE);
    EXPECT_EQ(fir.GetError(), 0u);
    EXPECT_TRUE(fir.HasStorage());
    EXPECT_EQ(fir.loads, loads + 1);
    EXPECT_EQ(fir.taps, LowPassReference(128, 3000, 32000, 1, HalfWindow(10, 128)));
}

// Construction has no earlier geometry to return to, so a single failure leaves the object without
// storage and without a design. A later SetTaps with the default count is enough to bring it to
// life.
TEST(FirDesignMemory, ConstructionWithoutMemoryLeavesNoStorage) {
    FirDesignProbe fir(1);
    EXPECT_FALSE(fir.HasStorage());
    EXPECT_EQ(fir.GetError(), 8u);
    EXPECT_EQ(fir.loads, 0);
    EXPECT_EQ(fir.SetTaps(128), TRUE);
    EXPECT_EQ(fir.loads, 1);
}

} // namespace
