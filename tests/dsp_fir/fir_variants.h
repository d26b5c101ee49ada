// The kernel variants, their names and whether this processor runs them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dsp/cpu_features.h"
#include "dsp/fir_f32_kernels.h"

// The macro below builds its suites from this list, and the test that checks the kernel tables
// walks it too, so a variant left out of it is covered by neither.
inline constexpr FirKernelVariant kVariants[] = {FirKernelVariant::X87, FirKernelVariant::Sse,
                                                 FirKernelVariant::Sse3, FirKernelVariant::Amd3DNow,
                                                 FirKernelVariant::Amd3DNowExt};

inline std::string VariantName(FirKernelVariant v) {
    switch (v) {
    case FirKernelVariant::X87:
        return "X87";
    case FirKernelVariant::Sse:
        return "Sse";
    case FirKernelVariant::Sse3:
        return "Sse3";
    case FirKernelVariant::Amd3DNow:
        return "Amd3DNow";
    case FirKernelVariant::Amd3DNowExt:
        return "Amd3DNowExt";
    }
    return "?";
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the enum.
inline void PrintTo(FirKernelVariant v, std::ostream* os) {
    *os << VariantName(v);
}

inline bool VariantRuns(FirKernelVariant v) {
    const CpuFeatures f = GetCpuFeatures();
    switch (v) {
    case FirKernelVariant::X87:
        return true;
    case FirKernelVariant::Sse:
        return f & CPU_SSE;
    case FirKernelVariant::Sse3:
        return f & CPU_SSE3;
    case FirKernelVariant::Amd3DNow:
        return f & CPU_3DNOW;
    case FirKernelVariant::Amd3DNowExt:
        // Both bits are needed: outside the int16 groups this variant's table holds plain 3DNow!
        // kernels.
        return (f & CPU_3DNOW) && (f & CPU_3DNOWEXT);
    }
    return false;
}

// A test suite parameterised by variant skips the variants this processor cannot run.
class VariantTest : public ::testing::TestWithParam<FirKernelVariant> {
protected:
    // Skipping here keeps the test body from running, so a suite that overrides SetUp has to call
    // this one.
    void SetUp() override {
        if (!VariantRuns(GetParam())) {
            GTEST_SKIP() << VariantName(GetParam()) << " does not run on this processor";
        }
    }
};

// GoogleTest wants these suffixes unique and made of letters, digits or underscores, which binds
// what VariantName may return.
#define K317_INSTANTIATE_VARIANTS(suite)                                                           \
    INSTANTIATE_TEST_SUITE_P(Variants, suite, ::testing::ValuesIn(kVariants),                      \
                             [](const auto& info) { return VariantName(info.param); })
