// Arithmetic of the 3DNow! kernels, in inline assembly so that the 3DNow! instructions
// themselves run (the compiler would turn 3DNow! intrinsics into SSE code in 64-bit mode).
// Four single-precision partial sums as for SSE, held in two MMX registers of two, combined as
// (s0 + s2) + (s1 + s3); conversions to integers truncate. Every statement loads what it needs
// and stores its result, so no MMX register carries over between statements; Leave empties the
// MMX state after the last one.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "dsp/fir_f32_kernel_loops.h"

inline float Amd3DNowDot(const float* coef, const float* history, uint32_t n) {
    uint32_t sum;
    size_t offset = size_t(n) * sizeof(float);
    asm volatile("pxor %%mm0, %%mm0\n\t"
                 "pxor %%mm1, %%mm1\n"
                 "1:\n\t"
                 "sub $16, %[offset]\n\t"
                 "movq (%[coef],%[offset]), %%mm2\n\t"
                 "movq 8(%[coef],%[offset]), %%mm3\n\t"
                 "pfmul (%[history],%[offset]), %%mm2\n\t"
                 "pfmul 8(%[history],%[offset]), %%mm3\n\t"
                 "pfadd %%mm2, %%mm0\n\t"
                 "pfadd %%mm3, %%mm1\n\t"
                 "jnz 1b\n\t"
                 "pfadd %%mm1, %%mm0\n\t" // s0 + s2, s1 + s3
                 "pfacc %%mm0, %%mm0\n\t"
                 "movd %%mm0, %[sum]"
                 : [sum] "=r"(sum), [offset] "+r"(offset)
                 : [coef] "r"(coef), [history] "r"(history)
                 : "mm0", "mm1", "mm2", "mm3", "cc", "memory");
    return std::bit_cast<float>(sum);
}

// Two channels: one sum of the frames at even positions and one of the frames at odd
// positions, each a register holding both channels, added at the end.
inline std::array<float, 2> Amd3DNowStereoDot(const float* coef, const float* history, uint32_t n) {
    std::array<float, 2> sum;
    size_t offset = size_t(n) * 2 * sizeof(float);
    asm volatile("pxor %%mm0, %%mm0\n\t"
                 "pxor %%mm1, %%mm1\n"
                 "1:\n\t"
                 "sub $32, %[offset]\n\t"
                 "movq (%[coef],%[offset]), %%mm2\n\t"
                 "pfmul (%[history],%[offset]), %%mm2\n\t"
                 "pfadd %%mm2, %%mm0\n\t"
                 "movq 8(%[coef],%[offset]), %%mm3\n\t"
                 "pfmul 8(%[history],%[offset]), %%mm3\n\t"
                 "pfadd %%mm3, %%mm1\n\t"
                 "movq 16(%[coef],%[offset]), %%mm2\n\t"
                 "pfmul 16(%[history],%[offset]), %%mm2\n\t"
                 "pfadd %%mm2, %%mm0\n\t"
                 "movq 24(%[coef],%[offset]), %%mm3\n\t"
                 "pfmul 24(%[history],%[offset]), %%mm3\n\t"
                 "pfadd %%mm3, %%mm1\n\t"
                 "jnz 1b\n\t"
                 "pfadd %%mm1, %%mm0\n\t"
                 "movq %%mm0, %[sum]"
                 : [sum] "=m"(sum), [offset] "+r"(offset)
                 : [coef] "r"(coef), [history] "r"(history)
                 : "mm0", "mm1", "mm2", "mm3", "cc", "memory");
    return sum;
}

inline float Amd3DNowIntToFloat(int32_t value) {
    uint32_t result;
    asm volatile("movd %[value], %%mm0\n\t"
                 "pi2fd %%mm0, %%mm0\n\t"
                 "movd %%mm0, %[result]"
                 : [result] "=r"(result)
                 : [value] "r"(value)
                 : "mm0");
    return std::bit_cast<float>(result);
}

// Toward zero after clamping to [lo, hi], so the conversion never overflows.
inline int32_t Amd3DNowFloatToInt(float value, float lo, float hi) {
    int32_t result;
    asm volatile("movd %[value], %%mm0\n\t"
                 "movd %[lo], %%mm1\n\t"
                 "pfmax %%mm1, %%mm0\n\t"
                 "movd %[hi], %%mm1\n\t"
                 "pfmin %%mm1, %%mm0\n\t"
                 "pf2id %%mm0, %%mm0\n\t"
                 "movd %%mm0, %[result]"
                 : [result] "=r"(result)
                 : [value] "r"(std::bit_cast<uint32_t>(value)),
                   [lo] "r"(std::bit_cast<uint32_t>(lo)), [hi] "r"(std::bit_cast<uint32_t>(hi))
                 : "mm0", "mm1");
    return result;
}

inline void Amd3DNowLeave() {
    asm volatile("femms" ::: "memory");
}

// The float groups and the 3DNow! integer conversions, shared by the one- and two-channel
// policies; a policy adds Dot.
template <uint32_t C>
struct Amd3DNowSampleIo {
    static constexpr uint32_t Channels = C;

    static void Load(const float* in, float* element) { CopyFloats<C>(in, element); }
    template <class Integer>
    static void Load(const Integer* in, float* element) {
        for (uint32_t ch = 0; ch < C; ++ch) {
            element[ch] = Amd3DNowIntToFloat(in[ch]);
        }
    }

    static int16_t ToInt16(float sum) {
        return static_cast<int16_t>(Amd3DNowFloatToInt(sum, -32768.0f, 32767.0f));
    }
    static int32_t ToInt32(float sum) {
        // The largest float below 2^31 is the highest value the conversion takes.
        if (sum >= 2147483648.0f) {
            return std::numeric_limits<int32_t>::max();
        }
        return Amd3DNowFloatToInt(sum, -2147483648.0f, 2147483520.0f);
    }

    static void Leave() { Amd3DNowLeave(); }
};

struct Amd3DNowArith : Amd3DNowSampleIo<1> {
    using Sum = float;

    static Sum Dot(const float* coef, const float* history, uint32_t n) {
        return Amd3DNowDot(coef, history, n);
    }

    static void Store(float* out, Sum sum) { *out = sum; }
    static void Store(int16_t* out, Sum sum) { *out = ToInt16(sum); }
    static void Store(int32_t* out, Sum sum) { *out = ToInt32(sum); }
};
