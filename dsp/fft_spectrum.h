// Windowed spectra of one block of N samples per call: the implementation of TFFT_F32 (single
// working precision) and TFFT_F64 (double).
//
// Input blocks are real (N samples) or complex (N interleaved I/Q pairs) of int16, int32, float
// or double; integers are scaled so that full scale is 1.0 and the window sums to 1, so a
// full-scale tone centred on a bin reads 0 dB. Results are whole dB (int16), dB, powers or
// complex values (floats). Complex input gives N bins: in shifted order (position 0 is -fs/2,
// position N/2 is DC) for dB and power, in natural order for complex values. Real input gives
// the N/2 bins of the single-sided spectrum (every bin but DC doubled), reversed when the
// inversion is on. Tables come from FftTableCache on the first transform of each path and are
// held until the size changes. One thread at a time may use an object.
#pragma once

#include "dsp/fft_kernels.h"
#include "dsp/window.h"

#include <windows.h>

#include <concepts>
#include <cstdint>

template <typename T>
concept FftSample = std::same_as<T, int16_t> || std::same_as<T, int32_t> ||
    std::same_as<T, float> || std::same_as<T, double>;

template <typename Real>
class TFFT {
public:
    // Size 128, Blackman window (alpha 0.16, sigma 0.4), floor -140 dB, no inversion. When the
    // buffers cannot be allocated the object has size 0 and the last error is 8.
    TFFT();
    virtual ~TFFT();
    TFFT(const TFFT&) = delete;
    TFFT& operator=(const TFFT&) = delete;

    uint32_t AddRef();
    // Destroys the object when the count reaches 0.
    uint32_t Release();

    // The setters set the thread's last error: 0 on success, 87 for a refused argument (nothing
    // changes), 8 when memory runs out.
    //
    // A power of two from 16 to 2^27. A new size releases every table and buffer of the old
    // one; when the new buffers cannot be allocated the object is left with size 0 and refuses
    // transforms until a size succeeds. Refused (87) also when the current window sums to zero
    // within rounding at that size.
    BOOL SetSize(uint32_t n);
    uint32_t GetSize() const { return Workspace.Size; }
    // A WindowType 0..12; recomputes the window even when unchanged. Refused (87) above 12 or
    // when the window sums to zero within rounding (Blackman with alpha 1, a tiny sigma).
    BOOL SetWindow(uint32_t type);
    uint32_t GetWindow() const { return Window; }
    // Blackman alpha: any value the window can be normalised with.
    BOOL SetWindowParamA(double alpha);
    double GetWindowParamA() const { return WindowParams[0]; }
    // Gaussian sigma: 0 < |sigma| <= 0.5.
    BOOL SetWindowParamB(double sigma);
    double GetWindowParamB() const { return WindowParams[1]; }
    // Clamped into [-320, -1] dB; never refused.
    BOOL SetFloor(int32_t db);
    int32_t GetFloor() const { return Floor; }
    // Leaves the last error alone. Complex input then gives the spectrum mirrored about DC.
    void SetInvert(BOOL invert) { Invert = invert ? 1 : 0; }
    uint32_t GetInvert() const { return Invert; }

    // Transforms: (output, input). TRUE once the output is written; FALSE, with nothing written
    // and the last error left alone, when the tables of the path cannot be obtained or the
    // object has no size.
    template <FftSample In>
    BOOL TransformComplexDb16(int16_t* out, const In* in) {
        return TransformComplex<FftForm::Db16>(out, in);
    }
    template <FftSample In>
    BOOL TransformComplexDb(float* out, const In* in) {
        return TransformComplex<FftForm::Db>(out, in);
    }
    template <FftSample In>
    BOOL TransformComplexPower(float* out, const In* in) {
        return TransformComplex<FftForm::Power>(out, in);
    }
    template <FftSample In>
    BOOL TransformComplexSpectrum(float* out, const In* in) {
        return TransformComplex<FftForm::Spectrum>(out, in);
    }
    template <FftSample In>
    BOOL TransformRealDb16(int16_t* out, const In* in) {
        return TransformReal<FftForm::Db16>(out, in);
    }
    template <FftSample In>
    BOOL TransformRealDb(float* out, const In* in) {
        return TransformReal<FftForm::Db>(out, in);
    }
    template <FftSample In>
    BOOL TransformRealPower(float* out, const In* in) {
        return TransformReal<FftForm::Power>(out, in);
    }
    template <FftSample In>
    BOOL TransformRealSpectrum(float* out, const In* in) {
        return TransformReal<FftForm::Spectrum>(out, in);
    }

    // Exact 10 log10 of N/2 (half) or N powers, raised to the floor where below it. The 16-bit
    // form truncates toward zero; a NaN power gives the floor and an infinite one 0 dB.
    void PowerToDb16(const float* power, int16_t* out, bool half) const;
    void PowerToDb(const float* power, float* out, bool half) const;

private:
    using Kernels = FftKernelTable<Real>;
    enum class FftForm { Db16, Db, Power, Spectrum };

    static const Kernels& KernelTable();
    typename Kernels::Floor KernelFloor() const;

    // Obtain the tables (and the real path's scratch) on the first transform of a path; on
    // failure give back what this attempt obtained.
    bool EnsureComplexTables();
    bool EnsureRealTables();
    void FreeBuffers();
    // Fills the window arrays of `target` with the normalised half window; false, leaving them
    // as they were, when the window cannot be normalised.
    static bool ComputeWindow(const FftWorkspace<Real>& target, uint32_t type,
                              const double* params);
    BOOL ChangeWindowParam(int index, double value, uint32_t typeUsingIt);

    template <FftSample In>
    bool ComplexSpectrum(const In* in);
    template <FftSample In>
    bool RealSpectrum(const In* in);
    template <FftForm Form, typename Out>
    void Output(Out* out, const Real* bins, uint32_t count) const;
    template <FftForm Form, typename Out, FftSample In>
    BOOL TransformComplex(Out* out, const In* in);
    template <FftForm Form, typename Out, FftSample In>
    BOOL TransformReal(Out* out, const In* in);

    uint32_t RefCount = 1;
    FftWorkspace<Real> Workspace; // Size, work buffer, window arrays, bit-reversal tables
    uint32_t Window = WindowBlackman;
    uint32_t Invert = 0;
    void* RawBlock = nullptr; // the work buffer and the three window arrays
    Real* RealScratch = nullptr;
    const Real* TwiddleTable = nullptr;
    const Real* SplitTable = nullptr;
    int32_t Floor = -140;
    double WindowParams[2] = {kDefaultWindowAlpha, kDefaultWindowSigma}; // alpha, sigma
};

template <typename Real>
template <FftSample In>
bool TFFT<Real>::ComplexSpectrum(const In* in) {
    if (!EnsureComplexTables()) {
        return false;
    }
    const Kernels& kernels = KernelTable();
    if constexpr (std::same_as<In, int16_t>) {
        kernels.WindowComplexS16(Workspace, in);
    } else if constexpr (std::same_as<In, int32_t>) {
        kernels.WindowComplexS32(Workspace, in);
    } else if constexpr (std::same_as<In, float>) {
        kernels.WindowComplexF32(Workspace, in);
    } else {
        kernels.WindowComplexF64(Workspace, in);
    }
    // The transform's exponent sign is +j: conjugating before and after gives the forward
    // transform; without the conjugation the spectrum comes out mirrored.
    const uint32_t n = Workspace.Size;
    if (!Invert) {
        NegateImaginary(Workspace.WorkBuffer, n);
    }
    kernels.ComplexFft(Workspace.WorkBuffer, SplitTable, 2 * n);
    if (!Invert) {
        NegateImaginary(Workspace.WorkBuffer, n);
    }
    return true;
}

template <typename Real>
template <FftSample In>
bool TFFT<Real>::RealSpectrum(const In* in) {
    if (!EnsureRealTables()) {
        return false;
    }
    const Kernels& kernels = KernelTable();
    if constexpr (std::same_as<In, int16_t>) {
        kernels.WindowRealS16(Workspace, in);
    } else if constexpr (std::same_as<In, int32_t>) {
        kernels.WindowRealS32(Workspace, in);
    } else if constexpr (std::same_as<In, float>) {
        kernels.WindowRealF32(Workspace, in);
    } else {
        kernels.WindowRealF64(Workspace, in);
    }
    kernels.RealFft(Workspace.WorkBuffer, RealScratch, TwiddleTable, Workspace.Size / 2);
    return true;
}

template <typename Real>
template <typename TFFT<Real>::FftForm Form, typename Out>
void TFFT<Real>::Output(Out* out, const Real* bins, uint32_t count) const {
    const Kernels& kernels = KernelTable();
    if constexpr (Form == FftForm::Db16) {
        kernels.OutputDb16(out, bins, count, KernelFloor());
    } else if constexpr (Form == FftForm::Db) {
        kernels.OutputDb(out, bins, count, KernelFloor());
    } else if constexpr (Form == FftForm::Power) {
        kernels.OutputPower(out, bins, count);
    } else {
        kernels.OutputComplex(out, bins, count);
    }
}

template <typename Real>
template <typename TFFT<Real>::FftForm Form, typename Out, FftSample In>
BOOL TFFT<Real>::TransformComplex(Out* out, const In* in) {
    if (!ComplexSpectrum(in)) {
        return FALSE;
    }
    const uint32_t n = Workspace.Size, half = n / 2;
    const Real* bins = Workspace.WorkBuffer;
    if constexpr (Form == FftForm::Spectrum) {
        Output<Form>(out, bins, n);
    } else {
        // Shifted: bins N/2 .. N-1 (the negative frequencies) first, then DC and upwards.
        Output<Form>(out, bins + 2 * half, half);
        Output<Form>(out + half, bins, half);
    }
    return TRUE;
}

template <typename Real>
template <typename TFFT<Real>::FftForm Form, typename Out, FftSample In>
BOOL TFFT<Real>::TransformReal(Out* out, const In* in) {
    if (!RealSpectrum(in)) {
        return FALSE;
    }
    const uint32_t half = Workspace.Size / 2;
    Output<Form>(out, Workspace.WorkBuffer, half);
    if (Invert) {
        if constexpr (Form == FftForm::Db16) {
            Reverse16(out, half);
        } else if constexpr (Form == FftForm::Spectrum) {
            Reverse64(out, half);
        } else {
            Reverse32(out, half);
        }
    }
    return TRUE;
}
