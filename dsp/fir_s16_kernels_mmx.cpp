// The MMX kernels, in inline assembly so that the MMX instructions themselves run (the
// compiler would turn MMX intrinsics into SSE2 code in 64-bit mode). pmaddwd multiplies four
// int16 pairs and adds neighbouring products into two 32-bit sums, four taps per step from the
// highest index down; paddd wraps like the integer kernels' sums. psrad 15 then packssdw shift
// and saturate. Every dot product starts and ends its use of the MMX registers within one
// statement; Leave empties the MMX state after the last one of a call.
#include "dsp/fir_s16_kernels.h"

#include "dsp/fir_s16_kernels_loops.h"

namespace {

inline void MmxLeave() {
    asm volatile("emms" ::: "memory");
}

struct MmxMono {
    using Item = int16_t;
    static constexpr uint32_t Channels = 1;

    static void Push(int16_t* history, uint32_t index, Item sample) { history[index] = sample; }

    static Item Dot(const int16_t* coef, const int16_t* history, uint32_t n) {
        size_t offset = size_t{n} * sizeof(int16_t);
        uint32_t result;
        asm volatile("pxor %%mm0, %%mm0\n"
                     "1:\n\t"
                     "sub $8, %[offset]\n\t"
                     "movq (%[coef],%[offset]), %%mm1\n\t"
                     "pmaddwd (%[history],%[offset]), %%mm1\n\t"
                     "paddd %%mm1, %%mm0\n\t"
                     "jnz 1b\n\t"
                     "movq %%mm0, %%mm1\n\t"
                     "psrlq $32, %%mm1\n\t"
                     "paddd %%mm1, %%mm0\n\t"
                     "psrad $15, %%mm0\n\t"
                     "packssdw %%mm0, %%mm0\n\t"
                     "movd %%mm0, %[result]"
                     : [result] "=r"(result), [offset] "+r"(offset)
                     : [coef] "r"(coef), [history] "r"(history)
                     : "mm0", "mm1", "cc", "memory");
        return static_cast<int16_t>(result);
    }

    static void Leave() { MmxLeave(); }
};

// Two channels: the history holds the frames in blocks of two, (frame k channel 0, frame k + 1
// channel 0, frame k channel 1, frame k + 1 channel 1) for even k, so that one pmaddwd with
// the coefficients (c[k], c[k + 1], c[k], c[k + 1]) adds two taps of both channels. The
// coefficient frames hold each value twice, (c[k], c[k], c[k + 1], c[k + 1]); Arrange brings
// them into that order.

// With pshufw (words 0, 2, 1, 3).
#define K317_ARRANGE_SHUFFLE(disp, reg) "pshufw $0xD8, " disp "(%[coef],%[offset]), " reg "\n\t"
// Plain MMX: shifting out the first word gives (c[k], c[k + 1], c[k + 1], 0), and its low half
// doubled is the order wanted.
#define K317_ARRANGE_UNPACK(disp, reg)                                                             \
    "movq " disp "(%[coef],%[offset]), " reg "\n\t"                                                \
    "psrlq $16, " reg "\n\t"                                                                       \
    "punpckldq " reg ", " reg "\n\t"

#define K317_MMX_STEREO_DOT(ARRANGE)                                                               \
    asm volatile("pxor %%mm0, %%mm0\n"                                                             \
                 "1:\n\t"                                                                          \
                 "sub $16, %[offset]\n\t" ARRANGE(                                                 \
                     "8", "%%mm1") "pmaddwd 8(%[history],%[offset]), %%mm1\n\t"                    \
                                   "paddd %%mm1, %%mm0\n\t" ARRANGE(                               \
                                       "", "%%mm2") "pmaddwd (%[history],%[offset]), %%mm2\n\t"    \
                                                    "paddd %%mm2, %%mm0\n\t"                       \
                                                    "jnz 1b\n\t"                                   \
                                                    "psrad $15, %%mm0\n\t"                         \
                                                    "packssdw %%mm0, %%mm0\n\t"                    \
                                                    "movd %%mm0, %[result]"                        \
                 : [result] "=r"(result), [offset] "+r"(offset)                                    \
                 : [coef] "r"(coef), [history] "r"(history)                                        \
                 : "mm0", "mm1", "mm2", "cc", "memory")

template <bool Shuffle>
struct MmxStereo {
    using Item = uint32_t;
    static constexpr uint32_t Channels = 2;

    static void Push(int16_t* history, uint32_t index, Item frame) {
        int16_t* const block = history + 2 * size_t{index & ~1u} + (index & 1);
        block[0] = FrameChannel0(frame);
        block[2] = FrameChannel1(frame);
    }

    static Item Dot(const int16_t* coef, const int16_t* history, uint32_t n) {
        size_t offset = size_t{n} * 2 * sizeof(int16_t);
        uint32_t result;
        if constexpr (Shuffle) {
            K317_MMX_STEREO_DOT(K317_ARRANGE_SHUFFLE);
        } else {
            K317_MMX_STEREO_DOT(K317_ARRANGE_UNPACK);
        }
        return result;
    }

    static void Leave() { MmxLeave(); }
};

#undef K317_MMX_STEREO_DOT
#undef K317_ARRANGE_UNPACK
#undef K317_ARRANGE_SHUFFLE

} // namespace

constinit const FirS16KernelSet FirS16KernelsMmx = MakeFirS16KernelSet<MmxMono>();
constinit const FirS16KernelSet FirS16x2KernelsMmx = MakeFirS16KernelSet<MmxStereo<false>>();
constinit const FirS16KernelSet FirS16x2KernelsMmxShuffle = MakeFirS16KernelSet<MmxStereo<true>>();
