#include "dsp/fft_f32.h"

// With SSE every kernel but the double-input windowing, the power output (SSE3) and the plain
// complex copy takes its SSE variant; SSE3 also picks its complex transform.
void SelectFftF32Kernels(CpuFeatures features) {
    FftF32KernelTable kernels = kFftF32PortableKernels;
    if (features & CPU_SSE) {
        const bool sse3 = (features & CPU_SSE3) != 0;
        kernels.ComplexFft = sse3 ? fft_sse3::ComplexFft : fft_sse::ComplexFft;
        kernels.RealFft = fft_sse::RealFft;
        kernels.WindowComplexS16 = fft_sse::WindowComplexS16;
        kernels.WindowComplexS32 = fft_sse::WindowComplexS32;
        kernels.WindowComplexF32 = fft_sse::WindowComplexF32;
        kernels.WindowRealS16 = fft_sse::WindowRealS16;
        kernels.WindowRealS32 = fft_sse::WindowRealS32;
        kernels.WindowRealF32 = fft_sse::WindowRealF32;
        kernels.OutputDb16 = fft_sse::OutputDb16;
        kernels.OutputDb = fft_sse::OutputDb;
        if (sse3) {
            kernels.OutputPower = fft_sse3::OutputPower;
        }
    }
    FftF32Kernels = kernels;
}
