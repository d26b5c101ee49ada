// The float FIR filter classes: modes and their output counts, impulse responses against the
// designed taps, tones through designed filters, the delay path, state copies, reset, memory
// failures, and filters built on each variant's kernels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/fir_f32.h"
#include "dsp/fir_f32_2ch.h"
#include "tests/dsp_fir/fir_variants.h"

namespace {

// Exposes the designed taps and the kernel state of a filter.
template <class F>
struct Probe : F {
    using F::F;
    std::vector<double> Taps() const {
        return std::vector<double>(this->DesignTaps(), this->DesignTaps() + this->TapCount);
    }
    const FirKernelState& State() const { return this->Buffers.State; }
};

// Built during static initialisation, before any selector has run.
TFIR_F32 gEarlyFilter;

std::vector<float> Impulse(size_t n, size_t channels = 1) {
    std::vector<float> x(n * channels, 0.0f);
    for (size_t ch = 0; ch < channels; ++ch) {
        x[ch] = 1.0f;
    }
    return x;
}

std::vector<float> Tone(double hz, double rate, size_t n, double phase = 0.0) {
    std::vector<float> x(n);
    for (size_t t = 0; t < n; ++t) {
        x[t] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * t / rate + phase));
    }
    return x;
}

std::vector<float> RandomSignal(size_t n) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) {
        v = d(rng);
    }
    return x;
}

// Runs the whole input through Filter in one call; out has room for every mode.
template <class F>
std::vector<float> FilterAll(F& filter, const std::vector<float>& in, size_t channels = 1) {
    uint32_t l = 1, m = 1;
    filter.GetResampling(&l, &m);
    std::vector<float> out((in.size() / channels * l / m + 1) * channels);
    const int32_t n = filter.Filter(out.data(), in.data(), int32_t(in.size() / channels));
    out.resize(size_t(n) * channels);
    return out;
}

double PeakAfter(const std::vector<float>& y, size_t skip) {
    double peak = 0.0;
    for (size_t t = skip; t < y.size(); ++t) {
        peak = std::max(peak, std::fabs(double(y[t])));
    }
    return peak;
}

TEST(FirF32Filters, NewObjectsAreBandPassOf128TapsInPlainMode) {
    Probe<TFIR_F32> mono;
    Probe<TFIR_F32_2CH> stereo;
    EXPECT_EQ(mono.GetTaps(), 128u);
    EXPECT_EQ(stereo.GetTaps(), 127u);
    EXPECT_EQ(mono.GetFilterType(), uint32_t{FirBandPass});
    EXPECT_EQ(mono.GetLowCutoff(), 300.0);
    EXPECT_EQ(mono.GetHighCutoff(), 5000.0);
    EXPECT_EQ(mono.GetInputRate(), 32000.0);
    EXPECT_EQ(std::bit_cast<uintptr_t>(mono.State().HistoryBuffer) % 16, 0u);
    EXPECT_EQ(std::bit_cast<uintptr_t>(stereo.State().HistoryBuffer) % 16, 0u);
    EXPECT_EQ(FilterAll(mono, RandomSignal(100)).size(), 100u);
    EXPECT_TRUE(mono.SetTaps(130));
    EXPECT_TRUE(stereo.SetTaps(130));
    EXPECT_EQ(mono.GetTaps(), 132u);
    EXPECT_EQ(stereo.GetTaps(), 131u);
    // The global tables hold working kernels before DspLibraryInit.
    EXPECT_EQ(FilterAll(gEarlyFilter, RandomSignal(10)).size(), 10u);
}

TEST(FirF32Filters, ResamplingSelectsTheModeAndItsOutputCount) {
    TFIR_F32 f;
    const std::vector<float> x = RandomSignal(100);
    EXPECT_TRUE(f.SetResampling(2, 2));
    EXPECT_EQ(FilterAll(f, x).size(), 100u);
    EXPECT_TRUE(f.SetResampling(1, 4));
    f.Reset();
    EXPECT_EQ(FilterAll(f, x).size(), 25u);
    EXPECT_TRUE(f.SetResampling(3, 2));
    EXPECT_EQ(FilterAll(f, x).size(), 150u);
    EXPECT_FALSE(f.SetResampling(0, 5));
    EXPECT_EQ(f.GetError(), 87u);
    EXPECT_EQ(FilterAll(f, x).size(), 150u);
}

// The impulse response of a plain filter is the designed taps reversed; an interpolator by 2
// gives them in design order.
TEST(FirF32Filters, ImpulseResponsesFollowTheDesignedTaps) {
    Probe<TFIR_F32> plain;
    plain.SetTaps(8);
    plain.SetFilterType(FirLowPass);
    std::vector<double> taps = plain.Taps();
    const std::vector<float> y = FilterAll(plain, Impulse(8));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(y[i], static_cast<float>(taps[7 - i])) << i;
    }
    EXPECT_EQ(y[0], 0.0f);

    Probe<TFIR_F32_2CH> interpolator;
    interpolator.SetFilterType(FirLowPass);
    interpolator.SetHighCutoff(4000);
    interpolator.SetResampling(2, 1);
    taps = interpolator.Taps();
    const std::vector<float> z = FilterAll(interpolator, Impulse(64, 2), 2);
    ASSERT_EQ(z.size(), 256u);
    for (size_t i = 0; i < 128; ++i) {
        EXPECT_EQ(z[2 * i], static_cast<float>(taps[i])) << i;
        EXPECT_EQ(z[2 * i + 1], static_cast<float>(taps[i])) << i;
    }
}

// A decimator's outputs are every M-th output of the plain filter of the same design, and a
// resampler's every M-th output of the interpolator, from the first input on.
TEST(FirF32Filters, DecimationKeepsEveryMthOutput) {
    const std::vector<float> x = RandomSignal(600);
    for (uint32_t l : {1u, 3u}) {
        for (uint32_t m : {2u, 5u}) {
            TFIR_F32 full, kept;
            for (TFIR_F32* f : {&full, &kept}) {
                f->SetFilterType(FirLowPass);
                f->SetHighCutoff(1000);
            }
            full.SetResampling(l, 1);
            kept.SetResampling(l, m);
            const std::vector<float> all = FilterAll(full, x);
            const std::vector<float> some = FilterAll(kept, x);
            ASSERT_EQ(some.size(), (all.size() + m - 1) / m);
            for (size_t i = 0; i < some.size(); ++i) {
                ASSERT_EQ(some[i], all[i * m]) << "L " << l << " M " << m << " output " << i;
            }
        }
    }
}

// A low-pass passes a tone below its edge at unit gain and stops one far above it.
TEST(FirF32Filters, LowPassPassesAndStopsTones) {
    TFIR_F32 f;
    f.SetFilterType(FirLowPass);
    f.SetHighCutoff(4000);
    const double pass = PeakAfter(FilterAll(f, Tone(1000, 32000, 2000)), 256);
    f.Reset();
    const double stop = PeakAfter(FilterAll(f, Tone(9000, 32000, 2000)), 256);
    EXPECT_NEAR(pass, 1.0, 0.01);
    EXPECT_LT(20 * std::log10(stop), -70.0);
}

// The Hilbert transformer turns a sine into a cosine delayed by N/2.
TEST(FirF32Filters, HilbertShiftsByNinetyDegreesAfterHalfItsLength) {
    TFIR_F32 f;
    f.SetTaps(1024);
    f.SetSampleRate(48000);
    f.SetFilterType(FirHilbert);
    const std::vector<float> y = FilterAll(f, Tone(3000, 48000, 4096));
    const std::vector<float> cosine = Tone(3000, 48000, 4096, std::numbers::pi / 2);
    for (size_t t = 1024; t < y.size(); ++t) {
        ASSERT_NEAR(y[t], cosine[t - 512], 0.01) << t;
    }
}

// The delay path delays by N/2, as a symmetric design does, so blocks can switch between
// filtering and delaying without a jump.
TEST(FirF32Filters, DelayMatchesTheFilterDelayAndSharesItsHistory) {
    TFIR_F32 f;
    f.Reset();
    const std::vector<float> x = RandomSignal(400);
    std::vector<float> y(400);
    EXPECT_EQ(f.Delay(y.data(), x.data(), 400), 400u);
    for (size_t t = 0; t < 400; ++t) {
        ASSERT_EQ(y[t], t < 64 ? 0.0f : x[t - 64]) << t;
    }

    TFIR_F32 g;
    g.SetFilterType(FirUnitImpulse); // the centre tap alone: a pure delay of N/2
    std::vector<float> z(x.size());
    for (size_t b = 0; b < x.size(); b += 50) {
        if (b / 50 % 2 == 0) {
            g.Filter(z.data() + b, x.data() + b, 50);
        } else {
            g.Delay(z.data() + b, x.data() + b, 50);
        }
    }
    for (size_t t = 64; t < x.size(); ++t) {
        ASSERT_EQ(z[t], x[t - 64]) << t;
    }

    EXPECT_TRUE(g.SetResampling(1, 2));
    EXPECT_EQ(g.Delay(z.data(), x.data(), 10), 0u);
}

TEST(FirF32Filters, DelayAppliesGainThenTruncatesAndSaturates) {
    TFIR_F32 f;
    f.SetTaps(4);
    f.SetFilterGain(1.5);
    const int16_t in[] = {30000, -3, 7, -30000, 0, 0};
    int16_t out[6];
    EXPECT_EQ(f.Delay(out, in, 6), 6u);
    EXPECT_EQ(std::vector<int16_t>(out + 2, out + 6),
              (std::vector<int16_t>{32767, -4, 10, -32768}));
}

// Reset restarts the polyphase branch too, so a reset resampler repeats a new one's output.
TEST(FirF32Filters, ResetRestartsHistoryCountdownAndBranch) {
    const std::vector<float> x = RandomSignal(101);
    for (auto [l, m] : {std::pair{3u, 2u}, std::pair{1u, 3u}, std::pair{2u, 5u}}) {
        TFIR_F32 used, fresh;
        used.SetResampling(l, m);
        fresh.SetResampling(l, m);
        FilterAll(used, std::vector<float>(x.begin(), x.begin() + 7));
        used.Reset();
        EXPECT_EQ(FilterAll(used, x), FilterAll(fresh, x)) << "L " << l << " M " << m;
    }
}

TEST(FirF32Filters, CopyStateTakesOverTheStreamOfTheSameGeometry) {
    const std::vector<float> x = RandomSignal(2 * 300);
    for (auto [l, m] : {std::pair{1u, 1u}, std::pair{3u, 2u}}) {
        TFIR_F32_2CH source, copy;
        source.SetResampling(l, m);
        copy.SetResampling(l, m);
        FilterAll(source, std::vector<float>(x.begin(), x.begin() + 2 * 7), 2);
        EXPECT_TRUE(copy.CopyState(source));
        const std::vector<float> rest(x.begin() + 2 * 7, x.end());
        EXPECT_EQ(FilterAll(copy, rest, 2), FilterAll(source, rest, 2));
    }
    TFIR_F32_2CH a, b, c;
    b.SetTaps(64);
    c.SetResampling(1, 2);
    EXPECT_FALSE(a.CopyState(b));
    EXPECT_FALSE(a.CopyState(c));
}

// A geometry whose storage cannot be had fails with 8 and keeps the previous one working.
TEST(FirF32Filters, StorageFailureKeepsThePreviousFilter) {
    const std::vector<float> x = RandomSignal(300);
    TFIR_F32 reference, f;
    const std::vector<float> before = FilterAll(reference, x);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(f.SetResampling(1u << 28, 1)); // coefficients beyond the block cap
        EXPECT_EQ(f.GetError(), 8u);
        EXPECT_FALSE(f.SetTaps(1u << 30));
        EXPECT_EQ(f.GetError(), 8u);
    }
    uint32_t l = 0, m = 0;
    f.GetResampling(&l, &m);
    EXPECT_EQ(l, 1u);
    EXPECT_EQ(f.GetTaps(), 128u);
    EXPECT_EQ(FilterAll(f, x), before);
}

TEST(FirF32Filters, ReferenceCountDeletesAtZero) {
    auto* f = new TFIR_F32_2CH;
    EXPECT_EQ(f->AddRef(), 2u);
    EXPECT_EQ(f->Release(), 1u);
    EXPECT_EQ(f->Release(), 0u);
}

using FirF32FilterVariantTest = VariantTest;

// A filter on a variant's kernels follows the x87 one within single-precision rounding, in
// every mode, for one and two channels.
TEST_P(FirF32FilterVariantTest, FollowsTheX87Filter) {
    const std::vector<float> x = RandomSignal(2 * 500);
    for (auto [l, m] : {std::pair{1u, 1u}, std::pair{1u, 3u}, std::pair{3u, 2u}}) {
        TFIR_F32 mono(FirF32VariantTable(GetParam())), monoX87(FirF32KernelsX87);
        TFIR_F32_2CH stereo(FirF32x2VariantTable(GetParam())), stereoX87(FirF32x2KernelsX87);
        for (TFIRBase* f : std::initializer_list<TFIRBase*>{&mono, &monoX87, &stereo, &stereoX87}) {
            f->SetTaps(100);
        }
        mono.SetResampling(l, m);
        monoX87.SetResampling(l, m);
        stereo.SetResampling(l, m);
        stereoX87.SetResampling(l, m);
        const std::vector<float> a = FilterAll(mono, x), b = FilterAll(monoX87, x);
        const std::vector<float> c = FilterAll(stereo, x, 2), d = FilterAll(stereoX87, x, 2);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(c.size(), d.size());
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_NEAR(a[i], b[i], 1e-5) << i;
        }
        for (size_t i = 0; i < c.size(); ++i) {
            ASSERT_NEAR(c[i], d[i], 1e-5) << i;
        }
    }
}

K317_INSTANTIATE_VARIANTS(FirF32FilterVariantTest);

} // namespace
