#include "dsp/fft_f64.h"

// The transforms have only their portable variants; SSE2 takes the windowing-in, dB and complex
// outputs, and SSE3 alone decides the power output.
void SelectFftF64Kernels(CpuFeatures features) {
    FftF64KernelTable kernels = kFftF64PortableKernels;
    if (features & CPU_SSE2) {
        kernels.WindowComplexS16 = fft_sse2::WindowComplexS16;
        kernels.WindowComplexS32 = fft_sse2::WindowComplexS32;
        kernels.WindowComplexF32 = fft_sse2::WindowComplexF32;
        kernels.WindowComplexF64 = fft_sse2::WindowComplexF64;
        kernels.WindowRealS16 = fft_sse2::WindowRealS16;
        kernels.WindowRealS32 = fft_sse2::WindowRealS32;
        kernels.WindowRealF32 = fft_sse2::WindowRealF32;
        kernels.WindowRealF64 = fft_sse2::WindowRealF64;
        kernels.OutputDb16 = fft_sse2::OutputDb16;
        kernels.OutputDb = fft_sse2::OutputDb;
        kernels.OutputComplex = fft_sse2::OutputComplex;
    }
    if (features & CPU_SSE3) {
        kernels.OutputPower = fft_sse3::OutputPower;
    }
    FftF64Kernels = kernels;
}
