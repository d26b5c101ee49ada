// Kernels of the FFT spectrum classes, one variant per instruction set: windowing-in, the
// complex and real transforms, and the output forms. They keep no state and validate nothing.
//
// N is the transform length (a power of two, at least 16) and M = N/2; a complex value is a pair
// of scalars, real part first. Windowing-in scales, windows and places one input block in
// bit-reversed order: complex input pair n goes to scalar position FullBitReversal[n], real
// sample pair (2m, 2m+1) to HalfBitReversal[m]. Sample n is weighted with window entry n for
// n < M and entry N-1-n above. The output kernels read `count` bins and write `count` results:
// any even count for the dB forms, a multiple of 4 for power and complex values.
#pragma once

#include <cstdint>

// What a windowing-in kernel reads from its spectrum object.
template <typename Real>
struct FftWorkspace {
    uint32_t Size = 0;                         // N
    Real* WorkBuffer = nullptr;                // N complex values, 16-byte aligned
    Real* WindowPlain = nullptr;               // M weights, 16-byte aligned
    Real* WindowS16 = nullptr;                 // WindowPlain * 2^-15, 16-byte aligned
    Real* WindowS32 = nullptr;                 // WindowPlain * 2^-31, 16-byte aligned
    const uint32_t* FullBitReversal = nullptr; // complex path
    const uint32_t* HalfBitReversal = nullptr; // real path
};

// The floor of the dB kernels: a float in single precision, whole dB in double precision.
template <typename Real>
struct FftFloorOf;
template <>
struct FftFloorOf<float> {
    using Type = float;
};
template <>
struct FftFloorOf<double> {
    using Type = int32_t;
};

template <typename Real>
struct FftKernelTable {
    using Workspace = FftWorkspace<Real>;
    using Floor = typename FftFloorOf<Real>::Type;

    // In place over 2N scalars in bit-reversed order; unscaled result in natural order,
    // Z_k = sum v_n e^(+j 2 pi k n / N).
    void (*ComplexFft)(Real* work, const Real* split, uint32_t scalars);
    // In place over the M packed values of a real block; leaves the single-sided bins R_0 (DC,
    // imaginary part 0) and R_k = 2 Y_k, k = 1 .. M-1. The scratch holds M scalars or more.
    void (*RealFft)(Real* work, Real* scratch, const Real* twiddle, uint32_t half);
    void (*WindowComplexS16)(const Workspace& fft, const int16_t* in);
    void (*WindowComplexS32)(const Workspace& fft, const int32_t* in);
    void (*WindowComplexF32)(const Workspace& fft, const float* in);
    void (*WindowComplexF64)(const Workspace& fft, const double* in);
    void (*WindowRealS16)(const Workspace& fft, const int16_t* in);
    void (*WindowRealS32)(const Workspace& fft, const int32_t* in);
    void (*WindowRealF32)(const Workspace& fft, const float* in);
    void (*WindowRealF64)(const Workspace& fft, const double* in);
    // 10 log10 of the power by the table logarithm, clamped into [floor, 0]; whole dB (ties to
    // even) or float.
    void (*OutputDb16)(int16_t* out, const Real* bins, uint32_t count, Floor floor);
    void (*OutputDb)(float* out, const Real* bins, uint32_t count, Floor floor);
    void (*OutputPower)(float* out, const Real* bins, uint32_t count);
    void (*OutputComplex)(float* out, const Real* bins, uint32_t count);
};

using FftF32KernelTable = FftKernelTable<float>;
using FftF64KernelTable = FftKernelTable<double>;

// The process-wide tables that every transform reads: the portable variants until the
// selectors (SelectFftF32Kernels, SelectFftF64Kernels) run at start-up.
extern FftF32KernelTable FftF32Kernels;
extern FftF64KernelTable FftF64Kernels;

// The portable variants of every kernel ("x87": products and sums in double, each value
// rounded once to the type it is stored in). The single-precision OutputDb bounds the power
// below by 1e-30, the other dB kernels take it as it is; OutputDb16 rounds to whole dB first and
// then clamps into [floor, 0].
extern const FftF32KernelTable kFftF32PortableKernels;
extern const FftF64KernelTable kFftF64PortableKernels;

// Single precision with SSE. The dB kernels compute the power in single precision, bound it
// below by 1e-30 and clamp before rounding.
namespace fft_sse {
void ComplexFft(float* work, const float* split, uint32_t scalars);
void RealFft(float* work, float* scratch, const float* twiddle, uint32_t half);
void WindowComplexS16(const FftWorkspace<float>& fft, const int16_t* in);
void WindowComplexS32(const FftWorkspace<float>& fft, const int32_t* in);
void WindowComplexF32(const FftWorkspace<float>& fft, const float* in);
void WindowRealS16(const FftWorkspace<float>& fft, const int16_t* in);
void WindowRealS32(const FftWorkspace<float>& fft, const int32_t* in);
void WindowRealF32(const FftWorkspace<float>& fft, const float* in);
void OutputDb16(int16_t* out, const float* bins, uint32_t count, float floor);
void OutputDb(float* out, const float* bins, uint32_t count, float floor);
} // namespace fft_sse

// Double precision with SSE2. The dB kernels round each part to float first and compute the
// power in single precision, with no lower bound; OutputDb16 clamps before rounding.
namespace fft_sse2 {
void WindowComplexS16(const FftWorkspace<double>& fft, const int16_t* in);
void WindowComplexS32(const FftWorkspace<double>& fft, const int32_t* in);
void WindowComplexF32(const FftWorkspace<double>& fft, const float* in);
void WindowComplexF64(const FftWorkspace<double>& fft, const double* in);
void WindowRealS16(const FftWorkspace<double>& fft, const int16_t* in);
void WindowRealS32(const FftWorkspace<double>& fft, const int32_t* in);
void WindowRealF32(const FftWorkspace<double>& fft, const float* in);
void WindowRealF64(const FftWorkspace<double>& fft, const double* in);
void OutputDb16(int16_t* out, const double* bins, uint32_t count, int32_t floor);
void OutputDb(float* out, const double* bins, uint32_t count, int32_t floor);
void OutputComplex(float* out, const double* bins, uint32_t count);
} // namespace fft_sse2

// SSE3: the complex transform with its complex products, and the power outputs.
namespace fft_sse3 {
void ComplexFft(float* work, const float* split, uint32_t scalars);
void OutputPower(float* out, const float* bins, uint32_t count);
void OutputPower(float* out, const double* bins, uint32_t count);
} // namespace fft_sse3

// Auxiliary operations: reverse `count` (at least 2) elements of 16, 32 or 64 bits in place;
// Reverse64 keeps each pair of floats together.
void Reverse16(int16_t* values, uint32_t count);
void Reverse32(float* values, uint32_t count);
void Reverse64(float* pairs, uint32_t count);

// Flips the sign of the imaginary parts of `count` (a multiple of 16) complex values in a
// 16-byte aligned buffer.
void NegateImaginary(float* values, uint32_t count);
void NegateImaginary(double* values, uint32_t count);
