// The 16-bit FIR filter classes on every kernel variant: outputs against a model of the
// quantised taps summed exactly and wrapped to 32 bits, in every mode and however the stream
// is cut into blocks; quantisation, saturation and wrapping; modes, counts, failures and the
// kernel selection.
#include "dsp/dsp_init.h"
#include "dsp/fir_s16.h"
#include "dsp/fir_s16_2ch.h"
#include "tests/dsp_convert/fpu_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

// Exposes the designed taps and the kernel state of a filter.
template <class F>
struct Probe : F {
    using F::F;
    // These are the taps before quantisation, in double precision. The model quantises them
    // itself, so it shares the design with the filter but none of its integer arithmetic.
    std::vector<double> Taps() const {
        return std::vector<double>(this->DesignTaps(), this->DesignTaps() + this->TapCount);
    }
    // The reference follows the live state. A test that wants a snapshot has to copy the struct,
    // and the history separately, because the struct holds only a pointer to it.
    const FirS16KernelState& KernelState() const { return this->Buffers.State; }
    uint32_t N() const { return this->TapCount; }
};

// Built during static initialisation, before any selector has run.
TFIR_S16 gEarlyFilter;

// The shuffle variant needs MMX and one of the two extensions that bring the shuffle instruction,
// the same condition SelectionByFeatures expects of the two-channel choice.
bool VariantRuns(FirS16KernelVariant variant) {
    const CpuFeatures f = GetCpuFeatures();
    switch (variant) {
    case FirS16KernelVariant::Integer:
        return true;
    case FirS16KernelVariant::Mmx:
        return f & CPU_MMX;
    case FirS16KernelVariant::MmxShuffle:
        return (f & CPU_MMX) && (f & (CPU_SSE | CPU_MMXEXT));
    }
    return false;
}

// Used in trace and failure messages, not in test names, so a space is allowed here.
std::string VariantName(FirS16KernelVariant variant) {
    switch (variant) {
    case FirS16KernelVariant::Integer:
        return "integer";
    case FirS16KernelVariant::Mmx:
        return "MMX";
    case FirS16KernelVariant::MmxShuffle:
        return "MMX shuffle";
    }
    return "?";
}

constexpr FirS16KernelVariant kVariants[] = {FirS16KernelVariant::Integer, FirS16KernelVariant::Mmx,
                                             FirS16KernelVariant::MmxShuffle};

// ---- The model ----

int16_t QuantiseModel(double h, bool monoPlain) {
    // Inside the open range the product is truncated: 0.5 gives 16383.5 and so 16383, and -0.5
    // gives -16383. The flag matters only at -1.0 and below, where the one-channel filter without
    // interpolation stops at -32767 and the others reach -32768.
    if (h >= 1.0) {
        return 32767;
    }
    if (h <= -1.0) {
        return monoPlain ? -32767 : -32768;
    }
    return static_cast<int16_t>(h * 32767.0); // toward zero
}

// Reducing the exact sum to 32 bits once, at the end, gives the same result as registers that wrap
// at each addition, whatever the order of the additions. Wrapping comes before the clamp: a sum of
// 3000000000 becomes -1294967296, shifts to -39520 and ends at -32768, although the exact sum was
// positive.
int16_t ShiftSaturateModel(int64_t exact) {
    const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(exact));
    return static_cast<int16_t>(std::clamp(wrapped >> 15, -32768, 32767));
}

// One channel through the taps h in mode (L, M), every sum formed exactly.
std::vector<int16_t> ModelOutputs(const std::vector<double>& h, const std::vector<int16_t>& x,
                                  uint32_t l, uint32_t m, bool mono) {
    const size_t n = h.size();
    std::vector<int16_t> q(n);
    for (size_t i = 0; i < n; ++i) {
        // M is not consulted, so the decimating mode quantises like the plain one.
        q[i] = QuantiseModel(h[i], mono && l == 1);
    }
    // Inputs before the start of the stream count as zero, which is the history the filter must
    // have after Reset. The test j <= t also keeps the unsigned index from wrapping below zero,
    // and the 64-bit result makes the products and sums exact.
    const auto input = [&](size_t t, size_t j) { return j <= t ? int64_t{x[t - j]} : 0; };
    std::vector<int16_t> y;
    if (l == 1) {
        // An output falls on inputs 0, m, 2m and so on, so a partial last group still gives one:
        // 10 inputs at m = 4 yield outputs at 0, 4 and 8.
        for (size_t t = 0; t < x.size(); t += m) {
            int64_t sum = 0;
            for (size_t j = 0; j < n; ++j) {
                // The newest sample, j = 0, meets the last tap. The polyphase path below takes its
                // taps in design order instead.
                sum += q[n - 1 - j] * input(t, j);
            }
            y.push_back(ShiftSaturateModel(sum));
        }
        return y;
    }
    // The phase names the branch of the next output and is carried from input to input. With l = 3
    // and m = 2, input 0 gives phases 0 and 2 and leaves 4 - 3 = 1; input 1 gives phase 1 and
    // leaves 0. With l = 2 and m = 5, some inputs give no output and merely lower the phase by 2.
    uint32_t phase = 0;
    for (size_t t = 0; t < x.size(); ++t) {
        for (; phase < l; phase += m) {
            int64_t sum = 0;
            // One branch uses every l-th tap starting at phase, so a branch may have fewer terms
            // than another when l does not divide n.
            for (size_t j = 0; phase + j * l < n; ++j) {
                sum += q[phase + j * l] * input(t, j);
            }
            y.push_back(ShiftSaturateModel(sum));
        }
        // The loop above ends only once phase has reached l, so this cannot wrap below zero.
        phase -= l;
    }
    return y;
}

// ---- Streams ----

std::vector<int16_t> RandomStream(size_t n, uint32_t seed) {
    // A fixed seed makes a failing stream repeatable from run to run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        // Runs of full scale drive the sums to saturation and past 32 bits.
        const int pick = value(rng);
        x[i] = static_cast<int16_t>(i % 97 < 20 ? (pick < 0 ? -32768 : 32767) : pick);
    }
    return x;
}

std::vector<uint32_t> Interleave(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<uint32_t> frames(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts to uint16_t stop a negative first sample from sign-extending over the second
        // channel. The pair 100, -200 becomes 0xFF380064, first channel in the low half.
        frames[i] = uint32_t(uint16_t(a[i])) | uint32_t(uint16_t(b[i])) << 16;
    }
    return frames;
}

std::vector<int16_t> Channel(const std::vector<uint32_t>& frames, int ch) {
    std::vector<int16_t> v(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // The narrowing cast drops the other channel and restores the sign: 0xFF380064 with ch = 1
        // gives 0xFF38, which is -200.
        v[i] = static_cast<int16_t>(frames[i] >> (16 * ch));
    }
    return v;
}

// The stream in blocks of 1, 3, 64 and 1000 items, in turn.
template <class F, class Item>
std::vector<Item> FilterInBlocks(F& filter, const std::vector<Item>& in) {
    // The filter is not reset here, so the result depends on the state it arrives in. Callers that
    // compare two runs must start both from the same state.
    uint32_t l = 1, m = 1;
    filter.GetResampling(&l, &m);
    // The division rounds down while a fresh stream rounds its count up: 700 inputs at 7:3 give
    // 1634 outputs, not 1633. The added terms cover that difference.
    std::vector<Item> out(in.size() * l / m + 2 * l + 1);
    static constexpr size_t kBlocks[] = {1, 3, 64, 1000};
    size_t done = 0, written = 0;
    for (size_t b = 0; done < in.size(); ++b) {
        const size_t size = std::min(kBlocks[b % 4], in.size() - done);
        // How many outputs a block yields depends on the phase left by the previous one, so the
        // return value alone tells where the next block writes. At 7:3, single inputs yield 3, 2
        // and 2 outputs in turn.
        written += filter.Filter(out.data() + written, in.data() + done, int32_t(size));
        done += size;
    }
    out.resize(written);
    return out;
}

struct ModeCase {
    uint32_t L, M;
};
// Plain, decimating, polyphase with more and fewer outputs than inputs, and 7:3 on 36 taps,
// where P = 6 and P mod 4 = 2 makes the last branch's dot product read past the branch.
constexpr ModeCase kModes[] = {{1, 1}, {1, 3}, {3, 2}, {2, 1}, {7, 3}, {2, 5}};

// The ASSERT macros need a void function and leave only this helper, not the calling test. Reset
// comes last so that the stream begins with the zero history and first phase that the model
// assumes.
template <class F>
void Design(F& filter, uint32_t taps, ModeCase mode, double gain) {
    ASSERT_TRUE(filter.SetTaps(taps));
    ASSERT_TRUE(filter.SetResampling(mode.L, mode.M));
    filter.SetFilterGain(gain);
    filter.Reset();
}

// Passing a variant's table to the constructor fixes the kernels whatever the library has
// selected. The expected outputs come from the filter's own designed taps, so the test compares
// quantisation, summing and output timing, not the design.
TEST(FirS16Filters, EveryVariantMatchesTheModelOfItsQuantisedTaps) {
    const std::vector<int16_t> x0 = RandomStream(700, 1);
    const std::vector<int16_t> x1 = RandomStream(700, 2);
    const std::vector<uint32_t> frames = Interleave(x0, x1);
    for (FirS16KernelVariant variant : kVariants) {
        if (!VariantRuns(variant)) {
            continue;
        }
        for (ModeCase mode : kModes) {
            for (uint32_t taps : {4u, 36u, 132u}) {
                // 6 saturates taps at 1.0 and wraps sums past 32 bits; -4 gives taps of -1.0
                // and below.
                for (double gain : {1.0, 6.0, -4.0}) {
                    SCOPED_TRACE(testing::Message()
                                 << VariantName(variant) << " L " << mode.L << " M " << mode.M
                                 << " taps " << taps << " gain " << gain);
                    Probe<TFIR_S16> mono(FirS16VariantTable(variant));
                    Design(mono, taps, mode, gain);
                    EXPECT_EQ(FilterInBlocks(mono, x0),
                              ModelOutputs(mono.Taps(), x0, mode.L, mode.M, true));

                    Probe<TFIR_S16_2CH> stereo(FirS16x2VariantTable(variant));
                    Design(stereo, taps, mode, gain);
                    const std::vector<uint32_t> y = FilterInBlocks(stereo, frames);
                    EXPECT_EQ(Channel(y, 0),
                              ModelOutputs(stereo.Taps(), x0, mode.L, mode.M, false));
                    EXPECT_EQ(Channel(y, 1),
                              ModelOutputs(stereo.Taps(), x1, mode.L, mode.M, false));

                    // After t inputs at most t outputs exist when L <= M, so writing never
                    // overtakes reading. At 3:2 the second output would land on an input not yet
                    // read.
                    if (mode.L <= mode.M) {
                        // In place, the outputs overwrite inputs already read.
                        stereo.Reset();
                        std::vector<uint32_t> buffer = frames;
                        // The whole stream goes through in one call while y came from blocks, so
                        // equality also covers the cut into blocks.
                        const int32_t n =
                            stereo.Filter(buffer.data(), buffer.data(), int32_t(buffer.size()));
                        buffer.resize(size_t(n));
                        EXPECT_EQ(buffer, y);
                    }
                }
            }
        }
    }
}

// Called on newly built filters: the ratio and window stay as constructed, and there is no Reset.
template <class F>
void DesignOf8Taps(F& filter, FirType type, double gain) {
    filter.SetTaps(8);
    filter.SetFilterType(type);
    filter.SetFilterGain(gain);
}

TEST(FirS16Filters, QuantisationOfTheCentreTap) {
    struct Case {
        double Gain;
        int16_t Mono, Stereo;
    };
    const Case cases[] = {
        {0.5, 16383, 16383}, {-0.5, -16383, -16383}, {1.2, 32767, 32767}, {-1.0, -32767, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Gain);
        // A unit impulse of N = 8 taps has the gain as its centre tap, tap 3.
        Probe<TFIR_S16> mono;
        Probe<TFIR_S16_2CH> stereo;
        DesignOf8Taps(mono, FirUnitImpulse, c.Gain);
        DesignOf8Taps(stereo, FirUnitImpulse, c.Gain);
        const int16_t* mc = mono.KernelState().CoefBuffer;
        const int16_t* sc = stereo.KernelState().CoefBuffer;
        EXPECT_EQ(mc[3], c.Mono);
        EXPECT_EQ(mc[3 + 8], c.Mono) << "second copy";
        EXPECT_EQ(mc[2], 0);
        // The stereo buffer holds each tap twice side by side, one value per channel, so tap 3
        // sits at 6 and 7 and the second copy starts 2 x 8 = 16 values further on.
        EXPECT_EQ((std::array{sc[6], sc[7], sc[6 + 16], sc[7 + 16]}),
                  (std::array{c.Stereo, c.Stereo, c.Stereo, c.Stereo}));
    }
}

// A constant full-scale input through a moving average of 8 taps (7 of gain / 7).
TEST(FirS16Filters, SumsSaturateAndWrapAsIn32BitRegisters) {
    struct Case {
        double Gain;
        int16_t Input;
        int16_t Settled;
    };
    // At gain 3.0 an input of 16384 keeps the sum near 1.61e9, below 2^31, so it shifts to about
    // 49150 and saturates upward, while full scale passes 2^31 and flips the sign. In the last
    // case 999.97 is cut to 999 by the shift.
    const Case cases[] = {
        {1.3, 32767, 32767}, // taps sum to 42595 > 32768: saturates instead of wrapping
        {1.3, -32768, -32768},
        {3.0, 32767, -32768}, // 7 x 14042 x 32767 passes 2^31: the 32-bit sum wraps negative
        {3.0, 16384, 32767},
        {1.0, 1000, 999}, // 7 x 4681 / 32768 of 1000
    };
    for (FirS16KernelVariant variant : kVariants) {
        if (!VariantRuns(variant)) {
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << VariantName(variant) << " gain " << c.Gain << " input " << c.Input);
            TFIR_S16 mono(FirS16VariantTable(variant));
            TFIR_S16_2CH stereo(FirS16x2VariantTable(variant));
            DesignOf8Taps(mono, FirMovingAverage, c.Gain);
            DesignOf8Taps(stereo, FirMovingAverage, c.Gain);
            // Twenty inputs are more than the 8 taps, so the last output sees a full history of
            // the constant; the first ones still include zeros.
            std::vector<int16_t> in(20, c.Input), out(20);
            ASSERT_EQ(mono.Filter(out.data(), in.data(), 20), 20);
            EXPECT_EQ(out.back(), c.Settled);
            const std::vector<uint32_t> frames = Interleave(in, in);
            std::vector<uint32_t> y(20);
            ASSERT_EQ(stereo.Filter(y.data(), frames.data(), 20), 20);
            EXPECT_EQ(Channel(y, 0).back(), c.Settled);
            EXPECT_EQ(Channel(y, 1).back(), c.Settled);
        }
    }
}

TEST(FirS16Filters, ModesAndOutputCounts) {
    Probe<TFIR_S16> mono;
    TFIR_S16_2CH stereo;
    EXPECT_EQ(mono.GetTaps(), 127u);
    EXPECT_EQ(stereo.GetTaps(), 127u);
    EXPECT_EQ(mono.GetWindow(), 10u);
    // GetTaps need not return the number that was set: 130 reads back as 131.
    EXPECT_TRUE(mono.SetTaps(130));
    EXPECT_EQ(mono.GetTaps(), 131u);

    std::vector<int16_t> in(100, 1000), out(200);
    // Reset after the change restarts the phase, which makes the counts exact: 100 inputs at 3:2
    // give 150 and at 2:5 give 40. The ratio 2:2 has to behave like 1:1.
    const auto outputs = [&](uint32_t l, uint32_t m) {
        EXPECT_TRUE(mono.SetResampling(l, m));
        mono.Reset();
        return mono.Filter(out.data(), in.data(), 100);
    };
    EXPECT_EQ(outputs(2, 2), 100);
    EXPECT_EQ(outputs(1, 4), 25);
    EXPECT_EQ(outputs(3, 2), 150);
    EXPECT_EQ(outputs(2, 5), 40);

    // A refused ratio keeps the mode.
    EXPECT_EQ(outputs(1, 4), 25);
    EXPECT_FALSE(mono.SetResampling(0, 5));
    EXPECT_EQ(mono.GetError(), uint32_t{ERROR_INVALID_PARAMETER});
    mono.Reset();
    EXPECT_EQ(mono.Filter(out.data(), in.data(), 100), 25);

    // Counts of 0 and below change nothing: a decimating filter mid-countdown.
    mono.Reset();
    // At 1:4 the first input gives an output and the second only advances the countdown, so the
    // state now differs from a fresh one and an unwanted change would show.
    EXPECT_EQ(mono.Filter(out.data(), in.data(), 2), 1);
    // Copying the state copies the history pointer, not the samples, so the samples are saved
    // separately and read again through the same pointer at the end.
    const FirS16KernelState before = mono.KernelState();
    const std::vector<int16_t> history(before.HistoryBuffer, before.HistoryBuffer + mono.N());
    EXPECT_EQ(mono.Filter(out.data(), in.data(), 0), 0);
    EXPECT_EQ(mono.Filter(out.data(), in.data(), -5), 0);
    EXPECT_EQ(mono.KernelState().HistoryPos, before.HistoryPos);
    EXPECT_EQ(mono.KernelState().DecimCountdown, before.DecimCountdown);
    EXPECT_EQ(std::vector<int16_t>(before.HistoryBuffer, before.HistoryBuffer + mono.N()), history);
}

TEST(FirS16Filters, ResetRestartsTheStream) {
    for (uint32_t l : {1u, 3u}) {
        TFIR_S16_2CH filter;
        ASSERT_TRUE(filter.SetResampling(l, 2));
        // With M = 2 an odd length of 301 leaves the countdown or phase in mid-cycle, and the
        // history is not zero. The second pass therefore matches the first only if Reset restores
        // both.
        const std::vector<uint32_t> x = Interleave(RandomStream(301, 3), RandomStream(301, 4));
        const std::vector<uint32_t> first = FilterInBlocks(filter, x);
        filter.Reset();
        EXPECT_EQ(FilterInBlocks(filter, x), first) << l;
    }
}

// A ratio whose polyphase bank would pass the size limit fails like a lack of memory and keeps
// the previous filter working as before.
TEST(FirS16Filters, FailedAllocationKeepsThePreviousFilter) {
    TFIR_S16 filter;
    // The twin has the same settings but never sees the failing call, so its output is what the
    // filter must still produce.
    TFIR_S16 twin;
    ASSERT_TRUE(filter.SetResampling(3, 2));
    ASSERT_TRUE(twin.SetResampling(3, 2));
    // The ratio itself is well formed, hence the memory error and not the parameter error that a
    // ratio of 0:5 gives.
    EXPECT_FALSE(filter.SetResampling(1u << 28, 1));
    EXPECT_EQ(filter.GetError(), uint32_t{ERROR_NOT_ENOUGH_MEMORY});
    uint32_t l = 0, m = 0;
    filter.GetResampling(&l, &m);
    EXPECT_EQ(l, 3u);
    EXPECT_EQ(m, 2u);
    const std::vector<int16_t> x = RandomStream(200, 5);
    EXPECT_EQ(FilterInBlocks(filter, x), FilterInBlocks(twin, x));
}

// A new object starts with a count of 1, so the first AddRef returns 2. It has to live on the heap
// because the last Release deletes it, and the pointer must not be used after that.
TEST(FirS16Filters, ReferenceCountDeletesAtZero) {
    auto* filter = new TFIR_S16_2CH;
    EXPECT_EQ(filter->AddRef(), 2u);
    EXPECT_EQ(filter->Release(), 1u);
    EXPECT_EQ(filter->Release(), 0u); // deleted; the sanitizer build reports a leak otherwise
}

// MMX registers share storage with the x87 stack, so a kernel that leaves them in use would break
// later x87 arithmetic. The check follows each call separately, since a stereo kernel that empties
// the registers would hide what the mono kernel left behind.
TEST(FirS16Kernels, MmxKernelsLeaveTheFpuStateEmpty) {
    std::vector<int16_t> in(50, 1234), out(200);
    std::vector<uint32_t> frames(50, 0x12345678), y(200);
    for (FirS16KernelVariant variant :
         {FirS16KernelVariant::Mmx, FirS16KernelVariant::MmxShuffle}) {
        if (!VariantRuns(variant)) {
            continue;
        }
        for (ModeCase mode : kModes) {
            TFIR_S16 mono(FirS16VariantTable(variant));
            TFIR_S16_2CH stereo(FirS16x2VariantTable(variant));
            mono.SetResampling(mode.L, mode.M);
            stereo.SetResampling(mode.L, mode.M);
            mono.Filter(out.data(), in.data(), 50);
            EXPECT_EQ(FpuRegistersInUse(), kNoFpuRegisterInUse) << VariantName(variant);
            stereo.Filter(y.data(), frames.data(), 50);
            EXPECT_EQ(FpuRegistersInUse(), kNoFpuRegisterInUse) << VariantName(variant);
        }
    }
}

TEST(FirS16Kernels, SelectionByFeatures) {
    EXPECT_EQ(ChooseFirS16Variant(0), FirS16KernelVariant::Integer);
    EXPECT_EQ(ChooseFirS16Variant(CPU_MMX), FirS16KernelVariant::Mmx);
    // The one-channel choice stays with MMX where the two-channel one moves on to the shuffle.
    EXPECT_EQ(ChooseFirS16Variant(CPU_MMX | CPU_SSE), FirS16KernelVariant::Mmx);

    EXPECT_EQ(ChooseFirS16x2Variant(0), FirS16KernelVariant::Integer);
    EXPECT_EQ(ChooseFirS16x2Variant(CPU_MMX), FirS16KernelVariant::Mmx);
    EXPECT_EQ(ChooseFirS16x2Variant(CPU_MMX | CPU_SSE), FirS16KernelVariant::MmxShuffle);
    EXPECT_EQ(ChooseFirS16x2Variant(CPU_MMX | CPU_MMXEXT), FirS16KernelVariant::MmxShuffle);
    // The shuffle runs in MMX registers: without MMX it is not chosen.
    EXPECT_EQ(ChooseFirS16x2Variant(CPU_SSE | CPU_MMXEXT), FirS16KernelVariant::Integer);

    // For one channel the shuffle variant is the MMX table again, so loops over the variants may
    // ask for either.
    EXPECT_EQ(FirS16VariantTable(FirS16KernelVariant::MmxShuffle), FirS16KernelsMmx);
    DspLibraryInit();
    // After initialisation the global tables have to agree with what the choosing functions return
    // for this processor.
    const CpuFeatures features = GetCpuFeatures();
    EXPECT_EQ(FirS16KernelTable, FirS16VariantTable(ChooseFirS16Variant(features)));
    EXPECT_EQ(FirS16x2KernelTable, FirS16x2VariantTable(ChooseFirS16x2Variant(features)));
}

TEST(FirS16Filters, ObjectBuiltBeforeStartUpFilters) {
    // All variants give identical outputs, so the integer kernels can serve as reference whichever
    // kernels the early object uses.
    TFIR_S16 reference(FirS16KernelsInteger);
    gEarlyFilter.Reset();
    const std::vector<int16_t> x = RandomStream(300, 6);
    const std::vector<int16_t> y = FilterInBlocks(gEarlyFilter, x);
    EXPECT_EQ(y, FilterInBlocks(reference, x));
    // Two silent streams would also compare equal; this rules that out.
    EXPECT_TRUE(std::any_of(y.begin(), y.end(), [](int16_t v) { return v != 0; }));
}

} // namespace
