// The float FIR kernels of every variant this processor runs, on buffers laid out by
// FirF32Buffers: bit-exact against a model of each variant's own arithmetic, close to the x87
// variant, independent of how a stream is cut into blocks, and the conversions at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/fir_buffers.h"
#include "dsp/fir_f32_kernel_loops.h"
#include "tests/dsp_fir/fir_kernel_model.h"
#include "tests/dsp_fir/fir_variants.h"

namespace {

// The variant whose arithmetic sits in a table entry: two channels have their own kernels only
// for F32ToF32 (SSE, 3DNow!), the other entries are x87.
FirKernelVariant ArithmeticOf(FirKernelVariant v, uint32_t channels, SampleGroup g) {
    if (channels == 1) {
        return v;
    }
    const bool own = g == SampleGroup::F32ToF32 &&
                     (v == FirKernelVariant::Sse || v == FirKernelVariant::Amd3DNow);
    return own ? v : FirKernelVariant::X87;
}

const FirKernelTable& TableOf(FirKernelVariant v, uint32_t channels) {
    return channels == 1 ? FirF32VariantTable(v) : FirF32x2VariantTable(v);
}

struct Geometry {
    uint32_t Taps, L, M;
};

KernelMode ModeOf(const Geometry& g) {
    return g.L >= 2 ? KernelMode::Polyphase : g.M >= 2 ? KernelMode::Decimating : KernelMode::Plain;
}

// Room a call needs for count inputs.
size_t Room(const Geometry& g, size_t count) {
    return (count * std::max(g.L, 1u) + g.M - 1) / g.M;
}

// One filter of C channels on buffers laid out as the filter classes lay them out.
template <uint32_t C>
struct KernelRig {
    KernelRig(const Geometry& g, const std::vector<double>& taps, const FirKernelTable& table)
        : Shape(g), Table(table) {
        EXPECT_TRUE(Buffers.Allocate(g.Taps, g.L, g.M));
        Buffers.LoadCoefficients(taps.data(), true);
    }

    // Filters items (C values each) in blocks of the given sizes (the last one repeated),
    // each into a buffer of exactly the room the call needs.
    template <class Out, class In>
    std::vector<Out> Run(SampleGroup group, const std::vector<In>& items,
                         const std::vector<size_t>& blocks) {
        const FirKernel kernel = Table[FirKernelIndex(group, ModeOf(Shape))];
        std::vector<Out> all;
        const size_t count = items.size() / C;
        for (size_t done = 0, b = 0; done < count; b = std::min(b + 1, blocks.size() - 1)) {
            const size_t n = std::min(blocks[b], count - done);
            std::vector<Out> out(Room(Shape, n) * C);
            const int32_t written =
                kernel(&Buffers.State, out.data(), items.data() + done * C, int32_t(n));
            EXPECT_LE(size_t(written) * C, out.size());
            all.insert(all.end(), out.begin(), out.begin() + written * C);
            done += n;
        }
        return all;
    }

    Geometry Shape;
    const FirKernelTable& Table;
    FirF32Buffers<C> Buffers;
};

std::mt19937& Rng() {
    static std::mt19937 rng(317);
    return rng;
}

std::vector<double> RandomTaps(uint32_t n) {
    std::uniform_real_distribution<double> d(-4.0 / n, 4.0 / n);
    std::vector<double> taps(n);
    for (double& t : taps) {
        t = d(Rng());
    }
    return taps;
}

// Inputs spanning the type, so that integer outputs both fit and saturate.
template <class In>
std::vector<In> RandomItems(size_t n, bool integerOutput) {
    std::vector<In> items(n);
    if constexpr (std::is_same_v<In, float>) {
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        const float scale = integerOutput ? 40000.0f : 1.0f;
        for (In& v : items) {
            v = d(Rng()) * scale;
        }
    } else {
        const int64_t limit = std::is_same_v<In, int16_t> ? 32767 : (int64_t{1} << 28);
        std::uniform_int_distribution<int64_t> d(-limit, limit);
        for (In& v : items) {
            v = static_cast<In>(d(Rng()));
        }
    }
    return items;
}

template <class In>
std::vector<float> AsFloats(const std::vector<In>& items) {
    return std::vector<float>(items.begin(), items.end());
}

template <class T>
bool SameBits(T a, T b) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    } else {
        return a == b;
    }
}

double Magnitude(const OutputTerms& t, uint32_t ch, uint32_t channels) {
    double m = 0.0;
    for (size_t k = 0; k < t.Coef.size(); ++k) {
        m += std::fabs(double(t.Coef[k]) * t.History[k * channels + ch]);
    }
    return m;
}

// Whether an integer output may differ from the x87 result: the x87 sum lies within the
// variant's rounding error of a point where its rounding changes (a half-integer for
// rounding to nearest, an integer for truncation).
bool NearRoundingEdge(double x87Sum, double tolerance, bool towardZero) {
    const double edge = towardZero ? std::round(x87Sum) : std::floor(x87Sum) + 0.5;
    return std::fabs(x87Sum - edge) <= tolerance;
}

// The last one has more inputs between two outputs than its history holds.
const Geometry kGeometries[] = {
    {4, 1, 1},    {12, 1, 1}, {100, 1, 1}, {1024, 1, 1}, {12, 1, 3},  {128, 1, 2},
    {1020, 1, 7}, {4, 4, 1},  {20, 4, 1},  {40, 4, 3},   {100, 3, 2}, {1024, 2, 1},
    {60, 2, 5},   {12, 5, 3}, {36, 2, 3},  {8, 1, 21},
};

class FirKernelVariantTest : public VariantTest {
protected:
    // Every geometry through the kernel of one group: each output equals the model of the
    // kernel's own arithmetic bit for bit, and lies within rounding error of the x87 result.
    template <uint32_t C, class Out, class In>
    void CheckGroup(SampleGroup group) {
        const FirKernelVariant arithmetic = ArithmeticOf(GetParam(), C, group);
        const bool towardZero = Truncates(arithmetic);
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(::testing::Message()
                         << "group " << uint32_t(group) << ", " << C << " channel(s), N " << g.Taps
                         << ", L " << g.L << ", M " << g.M);
            const std::vector<double> taps = RandomTaps(g.Taps);
            const std::vector<In> items = RandomItems<In>(180 * C, !std::is_same_v<Out, float>);
            KernelRig<C> rig(g, taps, TableOf(GetParam(), C));
            const std::vector<Out> out = rig.template Run<Out>(group, items, {1, 7, 64, 33});
            KernelModel model(taps, g.L, g.M, C);
            const std::vector<OutputTerms> terms = model.Feed(AsFloats(items));
            ASSERT_EQ(out.size(), terms.size() * C);
            int mismatches = 0;
            for (size_t i = 0; i < terms.size() && mismatches < 3; ++i) {
                for (uint32_t ch = 0; ch < C; ++ch) {
                    const Out got = out[i * C + ch];
                    const double own = VariantSum(arithmetic, terms[i], ch, C);
                    const double x87 = SumX87(terms[i], ch, C);
                    const double tolerance = 4.0 * Magnitude(terms[i], ch, C) * FLT_EPSILON;
                    const Out want = ConvertSum<Out>(own, towardZero);
                    const bool close = std::is_same_v<Out, float>
                                           ? std::fabs(double(got) - x87) <= tolerance
                                           : got == ConvertSum<Out>(x87, towardZero) ||
                                                 NearRoundingEdge(x87, tolerance, towardZero);
                    if (!SameBits(got, want) || !close) {
                        ADD_FAILURE()
                            << "output " << i << " channel " << ch << ": got " << double(got)
                            << ", model " << double(want) << ", x87 sum " << x87;
                        ++mismatches;
                    }
                }
            }
        }
    }

    template <uint32_t C>
    void CheckAllGroups() {
        CheckGroup<C, int16_t, int16_t>(SampleGroup::S16ToS16);
        CheckGroup<C, float, int16_t>(SampleGroup::S16ToF32);
        CheckGroup<C, int32_t, int32_t>(SampleGroup::S32ToS32);
        CheckGroup<C, float, int32_t>(SampleGroup::S32ToF32);
        CheckGroup<C, float, float>(SampleGroup::F32ToF32);
        CheckGroup<C, int16_t, float>(SampleGroup::F32ToS16);
        CheckGroup<C, int32_t, float>(SampleGroup::F32ToS32);
    }

    // The same stream cut into blocks of 1, 3, 64 and 1000 gives the same outputs; so does
    // filtering in place where the outputs fit the input buffer.
    template <uint32_t C, class Out, class In>
    void CheckPartitions(SampleGroup group) {
        for (const Geometry& g : {Geometry{64, 1, 1}, Geometry{36, 1, 3}, Geometry{64, 3, 2},
                                  Geometry{40, 2, 5}, Geometry{20, 4, 1}}) {
            SCOPED_TRACE(::testing::Message() << "group " << uint32_t(group) << ", " << C
                                              << " channel(s), L " << g.L << ", M " << g.M);
            const std::vector<double> taps = RandomTaps(g.Taps);
            const std::vector<In> items = RandomItems<In>(2500 * C, !std::is_same_v<Out, float>);
            std::vector<std::vector<Out>> runs;
            for (size_t block : {1, 3, 64, 1000}) {
                KernelRig<C> rig(g, taps, TableOf(GetParam(), C));
                runs.push_back(rig.template Run<Out>(group, items, {block}));
            }
            for (size_t r = 1; r < runs.size(); ++r) {
                EXPECT_TRUE(std::equal(runs[0].begin(), runs[0].end(), runs[r].begin(),
                                       runs[r].end(), SameBits<Out>));
            }
            if constexpr (std::is_same_v<In, Out>) {
                if (g.L <= g.M) {
                    KernelRig<C> rig(g, taps, TableOf(GetParam(), C));
                    const FirKernel kernel = rig.Table[FirKernelIndex(group, ModeOf(g))];
                    std::vector<In> buffer = items;
                    size_t written = 0;
                    const size_t count = buffer.size() / C;
                    for (size_t done = 0; done < count; done += 64) {
                        const auto n = int32_t(std::min<size_t>(64, count - done));
                        written += kernel(&rig.Buffers.State, buffer.data() + written * C,
                                          buffer.data() + done * C, n);
                    }
                    buffer.resize(written * C);
                    EXPECT_TRUE(std::equal(runs[0].begin(), runs[0].end(), buffer.begin(),
                                           buffer.end(), SameBits<Out>));
                }
            }
        }
    }
};

TEST_P(FirKernelVariantTest, OneChannelMatchesModelAndX87) {
    CheckAllGroups<1>();
}

TEST_P(FirKernelVariantTest, TwoChannelsMatchModelAndX87) {
    CheckAllGroups<2>();
}

TEST_P(FirKernelVariantTest, BlockPartitionAndInPlaceDoNotChangeOutput) {
    CheckPartitions<1, float, float>(SampleGroup::F32ToF32);
    CheckPartitions<1, int16_t, int16_t>(SampleGroup::S16ToS16);
    CheckPartitions<2, float, float>(SampleGroup::F32ToF32);
}

// The two-channel F32ToF32 kernel gives each channel what the one-channel kernel gives it.
TEST_P(FirKernelVariantTest, TwoChannelsEqualOneChannelPerChannel) {
    const FirKernelVariant v = GetParam();
    if (ArithmeticOf(v, 2, SampleGroup::F32ToF32) != v || v == FirKernelVariant::Amd3DNow) {
        GTEST_SKIP() << "the two-channel kernel sums in another order than the one-channel one";
    }
    for (const Geometry& g : {Geometry{100, 1, 1}, Geometry{36, 1, 3}, Geometry{60, 3, 2}}) {
        const std::vector<double> taps = RandomTaps(g.Taps);
        const std::vector<float> frames = RandomItems<float>(2 * 300, false);
        KernelRig<2> stereo(g, taps, TableOf(v, 2));
        const std::vector<float> both = stereo.Run<float>(SampleGroup::F32ToF32, frames, {50});
        for (uint32_t ch = 0; ch < 2; ++ch) {
            std::vector<float> mono;
            for (size_t i = ch; i < frames.size(); i += 2) {
                mono.push_back(frames[i]);
            }
            KernelRig<1> single(g, taps, TableOf(v, 1));
            const std::vector<float> one = single.Run<float>(SampleGroup::F32ToF32, mono, {50});
            ASSERT_EQ(one.size() * 2, both.size());
            for (size_t i = 0; i < one.size(); ++i) {
                ASSERT_TRUE(SameBits(one[i], both[2 * i + ch])) << "frame " << i;
            }
        }
    }
}

// A count of 0 or below touches nothing and writes nothing; Plain returns the count itself.
TEST_P(FirKernelVariantTest, NonPositiveCountLeavesStateAlone) {
    for (const Geometry& g : {Geometry{8, 1, 1}, Geometry{8, 1, 3}, Geometry{8, 3, 2}}) {
        KernelRig<1> rig(g, RandomTaps(8), TableOf(GetParam(), 1));
        const std::vector<float> warmup = RandomItems<float>(5, false);
        rig.Run<float>(SampleGroup::F32ToF32, warmup, {5});
        const FirKernelState before = rig.Buffers.State;
        const std::vector<float> history(before.HistoryBuffer, before.HistoryBuffer + 8);
        float out = 123.0f, in = 1.0f;
        for (int32_t count : {0, -1, -100}) {
            const FirKernel k = rig.Table[FirKernelIndex(SampleGroup::F32ToF32, ModeOf(g))];
            EXPECT_EQ(k(&rig.Buffers.State, &out, &in, count), g.L == 1 && g.M == 1 ? count : 0);
        }
        EXPECT_EQ(out, 123.0f);
        EXPECT_EQ(rig.Buffers.State.HistoryPos, before.HistoryPos);
        EXPECT_EQ(rig.Buffers.State.DecimCountdown, before.DecimCountdown);
        EXPECT_EQ(rig.Buffers.State.PhaseCurrent, before.PhaseCurrent);
        EXPECT_TRUE(std::equal(history.begin(), history.end(), before.HistoryBuffer));
    }
}

TEST_P(FirKernelVariantTest, ImpulseAndCountsFollowTheModes) {
    const FirKernelTable& table = TableOf(GetParam(), 1);
    // Plain: the newest sample meets the last tap, so an impulse returns the taps reversed.
    {
        KernelRig<1> rig({4, 1, 1}, {0.5, -0.25, 2.0, 3.0}, table);
        EXPECT_EQ(rig.Run<float>(SampleGroup::F32ToF32, std::vector<float>{1, 0, 0, 0, 0}, {5}),
                  (std::vector<float>{3.0f, 2.0f, -0.25f, 0.5f, 0.0f}));
    }
    // Decimating by 3: blocks of 2, 2 and 3 inputs give one output each, from inputs 0, 3, 6.
    {
        KernelRig<1> rig({4, 1, 3}, {0, 0, 0, 1}, table);
        const FirKernel k = table[FirKernelIndex(SampleGroup::F32ToF32, KernelMode::Decimating)];
        const float in[] = {10, 11, 12, 13, 14, 15, 16};
        float out[3] = {};
        EXPECT_EQ(k(&rig.Buffers.State, out, in, 2), 1);
        EXPECT_EQ(k(&rig.Buffers.State, out + 1, in + 2, 2), 1);
        EXPECT_EQ(k(&rig.Buffers.State, out + 2, in + 4, 3), 1);
        EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{10, 13, 16}));
    }
    // Polyphase: L = 3, M = 2 gives 6 outputs for 4 inputs; L = 2, M = 5 gives 2 outputs for 5
    // inputs, from inputs 0 and 2; L = 2, M = 1 turns an impulse into the taps in design order.
    {
        KernelRig<1> rig({8, 3, 2}, RandomTaps(8), table);
        EXPECT_EQ(rig.Run<float>(SampleGroup::F32ToF32, std::vector<float>(4, 1.0f), {4}).size(),
                  6u);
    }
    {
        KernelRig<1> rig({4, 2, 5}, {1, 1, 0, 0}, table);
        EXPECT_EQ(rig.Run<float>(SampleGroup::F32ToF32, std::vector<float>{1, 2, 3, 4, 5}, {5}),
                  (std::vector<float>{1, 3}));
    }
    {
        const std::vector<double> taps = {0.5, 1.5, -2.0, 4.0, 0.25, -1.0, 3.0, 0.0};
        KernelRig<1> rig({8, 2, 1}, taps, table);
        std::vector<float> impulse(4, 0.0f);
        impulse[0] = 1.0f;
        EXPECT_EQ(rig.Run<float>(SampleGroup::F32ToF32, impulse, {4}),
                  std::vector<float>(taps.begin(), taps.end()));
    }
}

// A single tap 1.0 on the newest sample passes each input on as the sum to convert.
template <class Out, class In>
std::vector<Out> PassThrough(FirKernelVariant v, SampleGroup g, const std::vector<In>& items) {
    KernelRig<1> rig({4, 1, 1}, {0, 0, 0, 1}, TableOf(v, 1));
    return rig.Run<Out>(g, items, {items.size()});
}

TEST_P(FirKernelVariantTest, IntegerOutputsRoundAndSaturate) {
    const bool towardZero = Truncates(GetParam());
    const std::vector<float> sums = {32767.6f, 1.0e10f, -40000.0f, -1.0e10f, 2.5f, 3.5f, -2.7f};
    const std::vector<int16_t> nearest = {32767, 32767, -32768, -32768, 2, 4, -3};
    const std::vector<int16_t> truncated = {32767, 32767, -32768, -32768, 2, 3, -2};
    EXPECT_EQ(PassThrough<int16_t>(GetParam(), SampleGroup::F32ToS16, sums),
              towardZero ? truncated : nearest);
    EXPECT_EQ(PassThrough<int32_t>(GetParam(), SampleGroup::F32ToS32,
                                   std::vector<float>{3.0e9f, 1.0e20f, -3.0e9f, -2147483648.0f}),
              (std::vector<int32_t>{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1}));
    // No scaling between integer and float samples.
    EXPECT_EQ(PassThrough<float>(GetParam(), SampleGroup::S16ToF32, std::vector<int16_t>{1000}),
              std::vector<float>{1000.0f});
    EXPECT_EQ(PassThrough<int16_t>(GetParam(), SampleGroup::S16ToS16,
                                   std::vector<int16_t>{-32768, 32767, -5}),
              (std::vector<int16_t>{-32768, 32767, -5}));
    // Past 2^24 an int32 keeps 24 significant bits.
    EXPECT_EQ(PassThrough<float>(GetParam(), SampleGroup::S32ToF32,
                                 std::vector<int32_t>{(1 << 24) + 1, -2147483647 - 1}),
              (std::vector<float>{16777216.0f, -2147483648.0f}));
    if (!towardZero) {
        // NaN leaves an integer group at the bottom of the range.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(PassThrough<int16_t>(GetParam(), SampleGroup::F32ToS16, std::vector{nan}),
                  std::vector<int16_t>{-32768});
        EXPECT_EQ(PassThrough<int32_t>(GetParam(), SampleGroup::F32ToS32, std::vector{nan}),
                  std::vector<int32_t>{-2147483647 - 1});
    }
}

// The x87 tag word: 0xFFFF when every register is empty, as after emms or femms.
uint16_t X87TagWord() {
    uint16_t environment[14];
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    return environment[4];
}

// Kernels that use the MMX registers empty them before they return, so x87 code after a
// call finds its stack free.
template <uint32_t C>
void ExpectX87StackEmptyAfterEveryKernel(FirKernelVariant v) {
    for (const Geometry& g : {Geometry{8, 1, 1}, Geometry{8, 3, 2}, Geometry{8, 1, 3}}) {
        for (uint32_t group = 0; group < kSampleGroupCount; ++group) {
            KernelRig<C> rig(g, RandomTaps(8), TableOf(v, C));
            const std::vector<int32_t> in(6 * C, 1000);
            std::vector<int32_t> out(10 * C);
            rig.Table[FirKernelIndex(SampleGroup(group), ModeOf(g))](&rig.Buffers.State, out.data(),
                                                                     in.data(), 6);
            EXPECT_EQ(X87TagWord(), 0xFFFF)
                << C << " channel(s), group " << group << ", L " << g.L << ", M " << g.M;
        }
    }
}

TEST_P(FirKernelVariantTest, EveryKernelLeavesTheX87StackEmpty) {
    ExpectX87StackEmptyAfterEveryKernel<1>(GetParam());
    ExpectX87StackEmptyAfterEveryKernel<2>(GetParam());
}

template <class Out, class In>
std::vector<Out> PassFrame(FirKernelVariant v, SampleGroup g, const std::vector<In>& frame) {
    KernelRig<2> rig({4, 1, 1}, {0, 0, 0, 1}, TableOf(v, 2));
    return rig.Run<Out>(g, frame, {1});
}

// Every converting group of the two-channel kernels keeps the frame order and size.
TEST_P(FirKernelVariantTest, TwoChannelFramesKeepTheirOrder) {
    using I16 = std::vector<int16_t>;
    using I32 = std::vector<int32_t>;
    using F = std::vector<float>;
    const FirKernelVariant v = GetParam();
    EXPECT_EQ(PassFrame<int16_t>(v, SampleGroup::S16ToS16, I16{100, -200}), (I16{100, -200}));
    EXPECT_EQ(PassFrame<float>(v, SampleGroup::S16ToF32, I16{100, -200}), (F{100, -200}));
    EXPECT_EQ(PassFrame<int32_t>(v, SampleGroup::S32ToS32, I32{100, -200}), (I32{100, -200}));
    EXPECT_EQ(PassFrame<float>(v, SampleGroup::S32ToF32, I32{100, -200}), (F{100, -200}));
    EXPECT_EQ(PassFrame<float>(v, SampleGroup::F32ToF32, F{100, -200}), (F{100, -200}));
    EXPECT_EQ(PassFrame<int16_t>(v, SampleGroup::F32ToS16, F{100, -200}), (I16{100, -200}));
    EXPECT_EQ(PassFrame<int32_t>(v, SampleGroup::F32ToS32, F{100, -200}), (I32{100, -200}));
}

K317_INSTANTIATE_VARIANTS(FirKernelVariantTest);

TEST(FirKernelSelection, FollowsTheFeatureRules) {
    struct Case {
        CpuFeatures Features;
        FirKernelVariant Mono, Stereo;
    };
    const Case cases[] = {
        {0, FirKernelVariant::X87, FirKernelVariant::X87},
        {CPU_MMX, FirKernelVariant::X87, FirKernelVariant::X87},
        {CPU_SSE, FirKernelVariant::Sse, FirKernelVariant::Sse},
        {CPU_SSE | CPU_SSE2 | CPU_SSE3, FirKernelVariant::Sse3, FirKernelVariant::Sse},
        {CPU_3DNOW, FirKernelVariant::Amd3DNow, FirKernelVariant::Amd3DNow},
        {CPU_3DNOW | CPU_SSE | CPU_SSE3, FirKernelVariant::Amd3DNow, FirKernelVariant::Sse},
        {CPU_3DNOW | CPU_3DNOWEXT | CPU_SSE, FirKernelVariant::Amd3DNowExt, FirKernelVariant::Sse},
        {0x23F, FirKernelVariant::Sse3, FirKernelVariant::Sse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "features 0x" << std::hex << c.Features);
        EXPECT_EQ(ChooseFirF32Variant(c.Features), c.Mono);
        EXPECT_EQ(ChooseFirF32x2Variant(c.Features), c.Stereo);
        SelectFirF32Kernels(c.Features);
        SelectFirF32x2Kernels(c.Features);
        EXPECT_EQ(FirF32KernelTable, FirF32VariantTable(c.Mono));
        EXPECT_EQ(FirF32x2KernelTable, FirF32x2VariantTable(c.Stereo));
    }
    SelectFirF32Kernels(GetCpuFeatures());
    SelectFirF32x2Kernels(GetCpuFeatures());
}

// Every table is complete, each variant brings the groups it provides, and extended 3DNow!
// takes only the int16 groups from its own kernels.
TEST(FirKernelSelection, TablesAreCompleteAndComposed) {
    for (FirKernelVariant v : kVariants) {
        for (uint32_t i = 0; i < kFirKernelCount; ++i) {
            EXPECT_NE(FirF32VariantTable(v)[i], nullptr);
            EXPECT_NE(FirF32x2VariantTable(v)[i], nullptr);
        }
    }
    const uint32_t extGroups = GroupBit(SampleGroup::S16ToS16) | GroupBit(SampleGroup::S16ToF32) |
                               GroupBit(SampleGroup::F32ToS16);
    for (uint32_t i = 0; i < kFirKernelCount; ++i) {
        const bool ext = (extGroups >> (i / kKernelModeCount)) & 1;
        const bool stereoOwn = i / kKernelModeCount == uint32_t(SampleGroup::F32ToF32);
        EXPECT_EQ(FirF32VariantTable(FirKernelVariant::Amd3DNowExt)[i],
                  ext ? FirF32Kernels3DNowExt[i] : FirF32Kernels3DNow[i]);
        EXPECT_EQ(FirF32x2VariantTable(FirKernelVariant::Sse)[i],
                  stereoOwn ? FirF32x2KernelsSse[i] : FirF32x2KernelsX87[i]);
        EXPECT_EQ(FirF32x2VariantTable(FirKernelVariant::Amd3DNow)[i],
                  stereoOwn ? FirF32x2Kernels3DNow[i] : FirF32x2KernelsX87[i]);
        EXPECT_EQ(FirF32VariantTable(FirKernelVariant::Sse3)[i], FirF32KernelsSse3[i]);
    }
}

} // namespace
